#include "testing/win/fake_h264_transform.h"

#include <codecapi.h>
#include <d3d11.h>
#include <mferror.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "testing/win/query_interface.h"

using Microsoft::WRL::ComPtr;

namespace {

std::string propertyName(const GUID& property) {
    if (property == CODECAPI_AVEncMPVDefaultBPictureCount)
        return "BPictureCount";
    if (property == CODECAPI_AVLowLatencyMode)
        return "LowLatency";
    if (property == CODECAPI_AVEncCommonRateControlMode)
        return "RateControl";
    if (property == CODECAPI_AVEncCommonMeanBitRate)
        return "MeanBitRate";
    if (property == CODECAPI_AVEncMPVGOPSize)
        return "GOPSize";
    if (property == CODECAPI_AVEncVideoForceKeyFrame)
        return "ForceKeyFrame";
    return "other";
}

std::string messageName(MFT_MESSAGE_TYPE message, ULONG_PTR parameter) {
    switch (message) {
        case MFT_MESSAGE_COMMAND_FLUSH:
            return "FLUSH";
        case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
            return "BEGIN_STREAMING";
        case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
            return "START_OF_STREAM";
        case MFT_MESSAGE_NOTIFY_END_STREAMING:
            return "END_STREAMING";
        case MFT_MESSAGE_SET_D3D_MANAGER:
            return parameter ? "SET_D3D_MANAGER" : "SET_D3D_MANAGER(0)";
        default:
            return "message " + std::to_string(static_cast<int>(message));
    }
}

// The attribute under which each accepted input sample carries the witness.
const GUID kInputWitness = {0x6f1f2a57, 0x3c1b, 0x4d0e, {0x9a, 0x61, 0x0b, 0x7e, 0x52, 0x11, 0xc4, 0x9d}};

}  // namespace

ULONG referenceCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

FakeOutput FakeOutput::sample(std::vector<uint8_t> bytes, bool keyFrame, std::optional<LONGLONG> time) {
    FakeOutput output;
    output.bytes = std::move(bytes);
    if (keyFrame)
        output.cleanPoint = 1;
    output.time = time;
    return output;
}

FakeOutput FakeOutput::failure(HRESULT hr) {
    FakeOutput output;
    output.result = hr;
    return output;
}

FakeOutput FakeOutput::streamChange(std::optional<DWORD> newBufferSize) {
    FakeOutput output;
    output.result = MF_E_TRANSFORM_STREAM_CHANGE;
    output.newBufferSize = newBufferSize;
    return output;
}

FakeH264Transform::FakeH264Transform(std::string tag, FakeJournal* journal) : tag_(std::move(tag)), journal_(journal) {
    MFCreateAttributes(&attributes, 4);
}

FakeH264Transform::~FakeH264Transform() = default;

HRESULT FakeH264Transform::Witness::QueryInterface(REFIID riid, void** object) {
    return answerQueryInterface<IUnknown>(this, riid == __uuidof(IUnknown), object);
}

void FakeH264Transform::releaseInputs(size_t count) {
    while (count-- > 0 && !held_.empty())
        held_.pop_front();
}

void FakeH264Transform::shutdown() {
    releaseInputs();
}

void FakeH264Transform::record(IMFSample* sample) {
    FakeInput input;
    LONGLONG value = 0;
    if (SUCCEEDED(sample->GetSampleTime(&value)))
        input.time = value;
    if (SUCCEEDED(sample->GetSampleDuration(&value)))
        input.duration = value;
    ComPtr<IMFMediaBuffer> buffer;
    if (SUCCEEDED(sample->GetBufferByIndex(0, &buffer)) && buffer) {
        buffer->GetCurrentLength(&input.length);
        ComPtr<IMFDXGIBuffer> dxgi;
        ComPtr<ID3D11Texture2D> texture;
        if (SUCCEEDED(buffer.As(&dxgi)) && dxgi) {
            if (SUCCEEDED(dxgi->GetResource(IID_PPV_ARGS(&texture))))
                input.texture = texture.Get();
        } else {
            BYTE* bytes = nullptr;
            DWORD length = 0;
            if (SUCCEEDED(buffer->Lock(&bytes, nullptr, &length))) {
                input.bytes.assign(bytes, bytes + length);
                buffer->Unlock();
            }
        }
    }
    inputs.push_back(std::move(input));
}

void FakeH264Transform::note(const std::string& call) {
    if (journal_)
        journal_->push_back(tag_ + ":" + call);
}

void FakeH264Transform::setD3d11Aware() {
    attributes->SetUINT32(MF_SA_D3D11_AWARE, 1);
}

HRESULT FakeH264Transform::QueryInterface(REFIID riid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFTransform))
        *object = static_cast<IMFTransform*>(this);
    else if (riid == __uuidof(IMFMediaEventGenerator) && asynchronous)
        *object = static_cast<IMFMediaEventGenerator*>(this);
    else if (riid == __uuidof(ICodecAPI) && codecApi)
        *object = static_cast<ICodecAPI*>(this);
    if (!*object)
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

HRESULT FakeH264Transform::GetStreamCount(DWORD* inputCount, DWORD* outputCount) {
    *inputCount = inputStreams;
    *outputCount = outputStreams;
    return S_OK;
}

HRESULT FakeH264Transform::GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) {
    if (stream != 0)
        return MF_E_INVALIDSTREAMNUMBER;
    if (FAILED(streamInfoResult))
        return streamInfoResult;
    *info = MFT_OUTPUT_STREAM_INFO{};
    info->cbSize = streamInfoSize;
    info->dwFlags = streamInfoFlags;
    return S_OK;
}

HRESULT FakeH264Transform::GetAttributes(IMFAttributes** store) {
    *store = nullptr;
    if (noAttributes)
        return E_NOTIMPL;
    return attributes.CopyTo(store);
}

HRESULT FakeH264Transform::GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) {
    ++availableTypeRequests;
    note("GetOutputAvailableType");
    if (stream != 0)
        return MF_E_INVALIDSTREAMNUMBER;
    if (index != 0)
        return MF_E_NO_MORE_TYPES;
    ComPtr<IMFMediaType> available;
    HRESULT hr = MFCreateMediaType(&available);
    if (FAILED(hr))
        return hr;
    available->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    available->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    available->SetUINT32(MF_MT_MPEG2_PROFILE, 77);  // what the transform now offers, told apart from ours
    *type = available.Detach();
    return S_OK;
}

HRESULT FakeH264Transform::SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) {
    note("SetInputType");
    if (stream != 0 || flags != 0)
        return E_INVALIDARG;
    if (FAILED(setInputTypeResult))
        return setInputTypeResult;
    inputType = type;
    return S_OK;
}

HRESULT FakeH264Transform::SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) {
    note("SetOutputType");
    if (stream != 0 || flags != 0)
        return E_INVALIDARG;
    if (outputTypesSet_++ == 0 && FAILED(setOutputTypeResult))
        return setOutputTypeResult;
    outputType = type;
    if (typeChangePending_) {
        // The output that the stream change held back is announced anew.
        typeChangePending_ = false;
        events.push_back(METransformHaveOutput);
    }
    return S_OK;
}

HRESULT FakeH264Transform::GetOutputCurrentType(DWORD stream, IMFMediaType** type) {
    *type = nullptr;
    if (stream != 0)
        return MF_E_INVALIDSTREAMNUMBER;
    if (!outputType)
        return MF_E_TRANSFORM_TYPE_NOT_SET;
    ComPtr<IMFMediaType> current;
    HRESULT hr = MFCreateMediaType(&current);
    if (SUCCEEDED(hr))
        hr = outputType->CopyAllItems(current.Get());
    if (SUCCEEDED(hr) && !sequenceHeader.empty())
        hr = current->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, sequenceHeader.data(),
                              static_cast<UINT32>(sequenceHeader.size()));
    if (FAILED(hr))
        return hr;
    *type = current.Detach();
    return S_OK;
}

HRESULT FakeH264Transform::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR parameter) {
    const std::string name = messageName(message, parameter);
    note(name);
    messages.push_back(name);
    if (message == MFT_MESSAGE_SET_D3D_MANAGER && parameter)
        return setManagerResult;
    // Stored input is dropped by a flush and let go at the end of streaming.
    if (message == MFT_MESSAGE_COMMAND_FLUSH || message == MFT_MESSAGE_NOTIFY_END_STREAMING)
        releaseInputs();
    return S_OK;
}

HRESULT FakeH264Transform::ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) {
    ++processInputs;
    note("ProcessInput");
    if (stream != 0 || flags != 0 || !sample)
        return E_INVALIDARG;
    if (FAILED(stoppedWith_))
        return stoppedWith_;
    HRESULT hr = S_OK;
    if (!inputResults.empty()) {
        hr = inputResults.front();
        inputResults.pop_front();
    }
    if (SUCCEEDED(hr) && asynchronous && inputRequests_ == 0)
        hr = MF_E_NOTACCEPTING;  // no need-input event to answer
    if (hr == MF_E_NOTACCEPTING)
        ++notAcceptingAnswers;
    if (FAILED(hr))
        return hr;
    if (asynchronous)
        --inputRequests_;
    record(sample);
    sample->SetUnknown(kInputWitness, &witness_);
    if (holdsInputs) {
        ComPtr<IUnknown> kept;
        if (holdsBufferOnly) {
            ComPtr<IMFMediaBuffer> buffer;
            sample->GetBufferByIndex(0, &buffer);
            kept = buffer;
        } else {
            kept = sample;
        }
        held_.push_back(kept);
    }
    for (const FakeEvent& event : eventsAfterInput)
        events.push_back(event);
    return S_OK;
}

HRESULT FakeH264Transform::ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) {
    ++processOutputs;
    note("ProcessOutput");
    if (flags != 0 || count != 1 || !buffers || !status || buffers[0].dwStreamID != 0)
        return E_INVALIDARG;
    *status = 0;
    outputOffered.push_back(buffers[0].pSample != nullptr);
    if (FAILED(stoppedWith_))
        return stoppedWith_;
    if (asynchronous) {
        if (outputPermits_ == 0) {
            ++unexpectedOutputs;
            return E_UNEXPECTED;
        }
        --outputPermits_;
    }
    if (outputs.empty())
        return MF_E_TRANSFORM_NEED_MORE_INPUT;
    FakeOutput output = std::move(outputs.front());
    outputs.pop_front();
    if (output.result == MF_E_TRANSFORM_STREAM_CHANGE) {
        buffers[0].dwStatus = MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE;
        *status = MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS;
        if (output.newBufferSize)
            streamInfoSize = *output.newBufferSize;
        if (output.newStreamFlags)
            streamInfoFlags = *output.newStreamFlags;
        typeChangePending_ = asynchronous;
        return output.result;
    }
    if (FAILED(output.result))
        return output.result;

    const bool provides = (streamInfoFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0 ||
                          ((streamInfoFlags & MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES) && !buffers[0].pSample);
    ComPtr<IMFSample> sample;
    if (provides) {
        if (buffers[0].pSample)
            return E_INVALIDARG;  // the caller must not offer one to a transform that makes its own
        ComPtr<IMFMediaBuffer> buffer;
        HRESULT hr = MFCreateMemoryBuffer(static_cast<DWORD>(std::max<size_t>(output.bytes.size(), 1)), &buffer);
        if (SUCCEEDED(hr))
            hr = MFCreateSample(&sample);
        if (FAILED(hr))
            return hr;
        sample->AddBuffer(buffer.Get());
        made.push_back(sample);
    } else {
        if (!buffers[0].pSample)
            return E_INVALIDARG;
        sample = buffers[0].pSample;
    }
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = sample->GetBufferByIndex(0, &buffer);
    if (FAILED(hr))
        return hr;
    BYTE* bytes = nullptr;
    DWORD capacity = 0;
    hr = buffer->Lock(&bytes, &capacity, nullptr);
    if (FAILED(hr))
        return hr;
    if (capacity < output.bytes.size()) {
        buffer->Unlock();
        return MF_E_BUFFERTOOSMALL;
    }
    if (!output.bytes.empty())
        std::memcpy(bytes, output.bytes.data(), output.bytes.size());
    buffer->Unlock();
    buffer->SetCurrentLength(static_cast<DWORD>(output.bytes.size()));
    if (output.cleanPoint)
        sample->SetUINT32(MFSampleExtension_CleanPoint, *output.cleanPoint);
    if (output.time)
        sample->SetSampleTime(*output.time);
    if (provides)
        buffers[0].pSample = sample.Detach();  // the caller owns this reference now
    releaseInputs(1);                          // the oldest input is finished with
    return S_OK;
}

HRESULT FakeH264Transform::GetEvent(DWORD flags, IMFMediaEvent** event) {
    ++getEvents;
    *event = nullptr;
    if (!(flags & MF_EVENT_FLAG_NO_WAIT)) {
        ++blockingGetEvents;  // would block the caller's thread: refused
        return E_FAIL;
    }
    if (events.empty())
        return MF_E_NO_EVENTS_AVAILABLE;
    const FakeEvent next = events.front();
    events.pop_front();
    if (next.type == MEError || FAILED(next.status))
        stoppedWith_ = FAILED(next.status) ? next.status : E_FAIL;
    else if (next.type == METransformNeedInput)
        ++inputRequests_;
    else if (next.type == METransformHaveOutput)
        ++outputPermits_;
    return MFCreateMediaEvent(next.type, GUID_NULL, next.status, nullptr, event);
}

HRESULT FakeH264Transform::QueueEvent(MediaEventType type, REFGUID, HRESULT status, const PROPVARIANT*) {
    events.push_back(FakeEvent(type, status));
    return S_OK;
}

HRESULT FakeH264Transform::SetValue(const GUID* property, VARIANT* value) {
    FakeCodecValue record;
    record.property = propertyName(*property);
    record.type = value->vt;
    if (value->vt == VT_UI4)
        record.value = value->ulVal;
    else if (value->vt == VT_BOOL)
        record.value = value->boolVal == VARIANT_TRUE ? 1 : 0;
    else if (value->vt == VT_UI8)
        record.value = value->ullVal;
    record.refused =
        std::find(refusedProperties.begin(), refusedProperties.end(), record.property) != refusedProperties.end();
    note("SetValue " + record.property + (record.refused ? " refused" : ""));
    codecValues.push_back(record);
    return record.refused ? E_INVALIDARG : S_OK;
}

FakeActivate::FakeActivate(std::string tag,
                           FakeH264Transform* transform,
                           std::optional<std::wstring> friendlyName,
                           FakeJournal* journal)
    : tag_(std::move(tag)), transform_(transform), journal_(journal) {
    MFCreateAttributes(&store_, 2);
    if (friendlyName)
        store_->SetString(MFT_FRIENDLY_NAME_Attribute, friendlyName->c_str());
}

void FakeActivate::belongsTo(uint64_t luid, FakeLuidReport report) {
    adapter = luid;
    store_->DeleteItem(kMftEnumAdapterLuid);
    if (report == FakeLuidReport::Blob) {
        const LUID value = unpackLuid(luid);
        store_->SetBlob(kMftEnumAdapterLuid, reinterpret_cast<const UINT8*>(&value), sizeof value);
    } else if (report == FakeLuidReport::Uint64) {
        store_->SetUINT64(kMftEnumAdapterLuid, luid);
    }
}

FakeActivate::~FakeActivate() {
    if (holding_)
        transform_->Release();
}

HRESULT FakeActivate::QueryInterface(REFIID riid, void** object) {
    const bool knows = isOneOf(riid, {__uuidof(IUnknown), __uuidof(IMFAttributes), __uuidof(IMFActivate)});
    return answerQueryInterface<IMFActivate>(this, knows, object);
}

HRESULT FakeActivate::ActivateObject(REFIID riid, void** object) {
    ++activations;
    if (journal_)
        journal_->push_back(tag_ + ":ActivateObject");
    if (onActivate)
        onActivate();
    *object = nullptr;
    if (FAILED(activateResult))
        return activateResult;
    if (!transform_)
        return S_OK;
    const HRESULT hr = transform_->QueryInterface(riid, object);
    if (SUCCEEDED(hr) && !holding_) {
        transform_->AddRef();
        holding_ = true;
    }
    return hr;
}

HRESULT FakeActivate::ShutdownObject() {
    ++shutdowns;
    if (journal_)
        journal_->push_back(tag_ + ":ShutdownObject");
    if (transform_)
        transform_->shutdown();
    if (holding_) {
        holding_ = false;
        transform_->Release();
    }
    return S_OK;
}

// clang-format off
HRESULT FakeActivate::GetItem(REFGUID key, PROPVARIANT* value) { return store_->GetItem(key, value); }
HRESULT FakeActivate::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) { return store_->GetItemType(key, type); }
HRESULT FakeActivate::CompareItem(REFGUID key, REFPROPVARIANT value, WINBOOL* result) { return store_->CompareItem(key, value, result); }
HRESULT FakeActivate::Compare(IMFAttributes* other, MF_ATTRIBUTES_MATCH_TYPE type, WINBOOL* result) { return store_->Compare(other, type, result); }
HRESULT FakeActivate::GetUINT32(REFGUID key, UINT32* value) { return store_->GetUINT32(key, value); }
HRESULT FakeActivate::GetUINT64(REFGUID key, UINT64* value) { return store_->GetUINT64(key, value); }
HRESULT FakeActivate::GetDouble(REFGUID key, double* value) { return store_->GetDouble(key, value); }
HRESULT FakeActivate::GetGUID(REFGUID key, GUID* value) { return store_->GetGUID(key, value); }
HRESULT FakeActivate::GetStringLength(REFGUID key, UINT32* length) { return store_->GetStringLength(key, length); }
HRESULT FakeActivate::GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) { return store_->GetString(key, value, size, length); }
HRESULT FakeActivate::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) { return store_->GetAllocatedString(key, value, length); }
HRESULT FakeActivate::GetBlobSize(REFGUID key, UINT32* size) { return store_->GetBlobSize(key, size); }
HRESULT FakeActivate::GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* written) { return store_->GetBlob(key, buffer, size, written); }
HRESULT FakeActivate::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) { return store_->GetAllocatedBlob(key, buffer, size); }
HRESULT FakeActivate::GetUnknown(REFGUID key, REFIID riid, LPVOID* object) { return store_->GetUnknown(key, riid, object); }
HRESULT FakeActivate::SetItem(REFGUID key, REFPROPVARIANT value) { return store_->SetItem(key, value); }
HRESULT FakeActivate::DeleteItem(REFGUID key) { return store_->DeleteItem(key); }
HRESULT FakeActivate::DeleteAllItems() { return store_->DeleteAllItems(); }
HRESULT FakeActivate::SetUINT32(REFGUID key, UINT32 value) { return store_->SetUINT32(key, value); }
HRESULT FakeActivate::SetUINT64(REFGUID key, UINT64 value) { return store_->SetUINT64(key, value); }
HRESULT FakeActivate::SetDouble(REFGUID key, double value) { return store_->SetDouble(key, value); }
HRESULT FakeActivate::SetGUID(REFGUID key, REFGUID value) { return store_->SetGUID(key, value); }
HRESULT FakeActivate::SetString(REFGUID key, LPCWSTR value) { return store_->SetString(key, value); }
HRESULT FakeActivate::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) { return store_->SetBlob(key, buffer, size); }
HRESULT FakeActivate::SetUnknown(REFGUID key, IUnknown* object) { return store_->SetUnknown(key, object); }
HRESULT FakeActivate::LockStore() { return store_->LockStore(); }
HRESULT FakeActivate::UnlockStore() { return store_->UnlockStore(); }
HRESULT FakeActivate::GetCount(UINT32* count) { return store_->GetCount(count); }
HRESULT FakeActivate::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) { return store_->GetItemByIndex(index, key, value); }
HRESULT FakeActivate::CopyAllItems(IMFAttributes* destination) { return store_->CopyAllItems(destination); }
// clang-format on

HRESULT FakeTransformSource::enumerate(uint32_t flags, std::vector<ComPtr<IMFActivate>>& activations) {
    calls.push_back(flags);
    activations.clear();
    const auto result = results.find(flags);
    if (result != results.end() && FAILED(result->second))
        return result->second;
    const auto list = lists.find(flags);
    if (list != lists.end()) {
        for (FakeActivate* activation : list->second)
            activations.emplace_back(activation);
    }
    return S_OK;
}

HRESULT FakeTransformSource::enumerateForAdapter(uint32_t flags,
                                                 uint64_t adapterLuid,
                                                 std::vector<ComPtr<IMFActivate>>& activations) {
    activations.clear();
    if (!adapterQueries)
        return E_NOTIMPL;
    adapterCalls.push_back(adapterLuid);
    if ((flags & MFT_ENUM_FLAG_HARDWARE) == 0)
        return E_INVALIDARG;
    const auto list = lists.find(flags);
    if (list != lists.end()) {
        for (FakeActivate* activation : list->second) {
            if (activation->adapter == adapterLuid)
                activations.emplace_back(activation);
        }
    }
    return S_OK;
}
