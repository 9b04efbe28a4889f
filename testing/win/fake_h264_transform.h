#pragma once

#include <windows.h>

#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "encode/win/codec_api.h"
#include "encode/win/media_foundation.h"

// Test doubles for H264Encoder where Wine has no H.264 encoder transform: a scripted transform, activation
// objects that hand it out, and a TransformSource that lists them. Real Media Foundation samples and buffers
// (MFCreateSample, MFCreateMemoryBuffer) flow through them.
//
// Like FakeOutputDuplication, each double is owned by the test (on the stack or in a fixture, outliving every
// encoder that uses it): Release never deletes, and references() shows whether the code under test gave back
// what it took (1 is the test's own).

// The calls of every double of a test, in order, each as "<tag>:<call>": lets a test check the order of calls
// across objects (types before streaming, end-streaming before ShutdownObject, one transform gone before the
// next is activated).
using FakeJournal = std::vector<std::string>;

// One scripted answer of FakeH264Transform::ProcessOutput.
struct FakeOutput {
    HRESULT result = S_OK;
    std::vector<uint8_t> bytes;           // the access unit written into the output sample
    std::optional<UINT32> cleanPoint;     // MFSampleExtension_CleanPoint; absent when empty
    std::optional<LONGLONG> time;         // the output sample's time; none when empty
    std::optional<DWORD> newBufferSize;   // with MF_E_TRANSFORM_STREAM_CHANGE: the stream's cbSize afterwards
    std::optional<DWORD> newStreamFlags;  // with MF_E_TRANSFORM_STREAM_CHANGE: its dwFlags afterwards

    static FakeOutput sample(std::vector<uint8_t> bytes, bool keyFrame = false, std::optional<LONGLONG> time = {});
    static FakeOutput failure(HRESULT hr);
    static FakeOutput streamChange(std::optional<DWORD> newBufferSize = {});
};

// One event of an asynchronous transform: its type and status (a failure status, or MEError, tells that the
// transform stopped).
struct FakeEvent {
    MediaEventType type = MEUnknown;
    HRESULT status = S_OK;
    FakeEvent(MediaEventType type, HRESULT status = S_OK) : type(type), status(status) {}  // NOLINT: implicit
};

// What one accepted ProcessInput carried, read when it came (the double keeps no reference for the record).
struct FakeInput {
    std::optional<LONGLONG> time;
    std::optional<LONGLONG> duration;
    DWORD length = 0;            // the current length of its buffer
    std::vector<uint8_t> bytes;  // a system-memory buffer's bytes; empty for a DXGI surface buffer
    void* texture = nullptr;     // the ID3D11Texture2D of a DXGI surface buffer (not referenced)
};

// How an activation object names its adapter in MFT_ENUM_ADAPTER_LUID.
enum class FakeLuidReport {
    None,    // not at all (as many drivers do); only MFTEnum2 knows the adapter
    Blob,    // as a LUID-sized blob
    Uint64,  // as a 64-bit value
};

// One value given to ICodecAPI::SetValue.
struct FakeCodecValue {
    std::string property;  // "BPictureCount", "LowLatency", "RateControl", "MeanBitRate", "GOPSize", "ForceKeyFrame"
    VARTYPE type = VT_EMPTY;
    uint64_t value = 0;
    bool refused = false;
};

// A scripted H.264 encoder transform. Synchronous unless `asynchronous`, in which case it also offers
// IMFMediaEventGenerator and answers GetEvent from `events` (MF_E_NO_EVENTS_AVAILABLE when empty; it never
// blocks: a blocking GetEvent is counted and refused). ProcessOutput answers from `outputs`, then
// MF_E_TRANSFORM_NEED_MORE_INPUT.
//
// Asynchronously it keeps the documented protocol: ProcessInput takes a frame only for a METransformNeedInput
// event the client has received and not yet answered (MF_E_NOTACCEPTING otherwise), ProcessOutput runs only for
// a METransformHaveOutput event received and not yet answered (E_UNEXPECTED otherwise); after
// MF_E_TRANSFORM_STREAM_CHANGE the output it held back is announced with a new have-output event once the
// client has set the new output type; once it has handed out MEError or an event with a failure status it has
// stopped, and ProcessInput and ProcessOutput fail with that status.
//
// Like a real transform it holds a reference to every input sample (or only to its buffer, with
// `holdsBufferOnly`) until it has finished with it: until an output comes out for it (oldest first), a flush,
// the end of streaming or its shutdown, or until the test calls releaseInputs(). Samples it made itself are
// kept, so that a test can check that the code under test let go of them.
class FakeH264Transform final : public IMFTransform, public IMFMediaEventGenerator, public ICodecAPI {
  public:
    explicit FakeH264Transform(std::string tag, FakeJournal* journal = nullptr);
    ~FakeH264Transform();
    FakeH264Transform(const FakeH264Transform&) = delete;
    FakeH264Transform& operator=(const FakeH264Transform&) = delete;

    // Behaviour; set before the code under test runs.
    bool asynchronous = false;
    bool codecApi = true;
    bool noAttributes = false;                   // GetAttributes fails
    std::vector<std::string> refusedProperties;  // ICodecAPI properties whose SetValue fails (E_INVALIDARG)
    HRESULT setOutputTypeResult = S_OK;          // for the first SetOutputType; later ones succeed
    HRESULT setInputTypeResult = S_OK;
    HRESULT setManagerResult = S_OK;   // ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, non-zero)
    std::deque<HRESULT> inputResults;  // ProcessInput's answers before the protocol's own, then the protocol's
    HRESULT streamInfoResult = S_OK;
    DWORD streamInfoSize = 0;   // cbSize of the output stream
    DWORD streamInfoFlags = 0;  // dwFlags of the output stream (MFT_OUTPUT_STREAM_*)
    DWORD inputStreams = 1;
    DWORD outputStreams = 1;
    std::deque<FakeOutput> outputs;
    std::deque<FakeEvent> events;             // queued events (asynchronous)
    std::vector<FakeEvent> eventsAfterInput;  // queued after every accepted ProcessInput
    bool holdsInputs = true;                  // keep each input until it is finished with (see above)
    bool holdsBufferOnly = false;             // keep the input's buffer instead of the sample
    std::vector<uint8_t> sequenceHeader;      // MF_MT_MPEG_SEQUENCE_HEADER of GetOutputCurrentType; none when empty
    // Marks the transform Direct3D 11 aware (MF_SA_D3D11_AWARE = 1 in its attribute store).
    void setD3d11Aware();

    // Records.
    std::vector<std::string> messages;  // ProcessMessage names: "FLUSH", "BEGIN_STREAMING", "START_OF_STREAM",
                                        // "END_STREAMING", "SET_D3D_MANAGER(0)", "SET_D3D_MANAGER"
    std::vector<FakeCodecValue> codecValues;
    Microsoft::WRL::ComPtr<IMFMediaType> outputType;  // the last type set
    Microsoft::WRL::ComPtr<IMFMediaType> inputType;
    std::vector<FakeInput> inputs;                        // every input ProcessInput accepted
    std::vector<Microsoft::WRL::ComPtr<IMFSample>> made;  // every sample the transform made itself
    std::vector<bool> outputOffered;                      // for each ProcessOutput: whether the caller offered a sample
    int processInputs = 0;                                // calls, accepted or not
    int processOutputs = 0;
    int notAcceptingAnswers = 0;  // ProcessInput calls answered MF_E_NOTACCEPTING
    int unexpectedOutputs = 0;    // ProcessOutput calls without a have-output event to answer (E_UNEXPECTED)
    int availableTypeRequests = 0;
    int blockingGetEvents = 0;
    int getEvents = 0;
    Microsoft::WRL::ComPtr<IMFAttributes> attributes;  // the transform's attribute store (real)

    ULONG references() const { return references_; }
    size_t heldInputs() const { return held_.size(); }
    // Lets go of the `count` oldest inputs it holds.
    void releaseInputs(size_t count = SIZE_MAX);
    // Input samples accepted by ProcessInput that still exist, whoever holds them.
    ULONG liveInputs() const { return witness_.references() - 1; }
    // What the activation object's ShutdownObject does to the transform: it lets go of everything.
    void shutdown();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }
    // IMFTransform
    HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* inputs, DWORD* outputs) override;
    HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) override;
    HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** store) override;
    HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) override;
    HRESULT STDMETHODCALLTYPE SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD stream, IMFMediaType** type) override;
    HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR parameter) override;
    HRESULT STDMETHODCALLTYPE ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD flags,
                                            DWORD count,
                                            MFT_OUTPUT_DATA_BUFFER* buffers,
                                            DWORD* status) override;
    // IMFMediaEventGenerator
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override;
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback*, IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult*, IMFMediaEvent**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID, HRESULT, const PROPVARIANT*) override;
    // ICodecAPI
    HRESULT STDMETHODCALLTYPE IsSupported(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsModifiable(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParameterRange(const GUID*, VARIANT*, VARIANT*, VARIANT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetParameterValues(const GUID*, VARIANT**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDefaultValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetValue(const GUID* property, VARIANT* value) override;
    HRESULT STDMETHODCALLTYPE RegisterForEvent(const GUID*, LONG_PTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnregisterForEvent(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAllDefaults() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAllDefaultsWithNotify(GUID**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAllSettings(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAllSettings(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) override { return E_NOTIMPL; }

  private:
    // Given to every accepted input sample as an attribute; its references count the input samples alive.
    class Witness final : public IUnknown {
      public:
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
        ULONG STDMETHODCALLTYPE Release() override { return --references_; }
        ULONG references() const { return references_; }

      private:
        ULONG references_ = 1;
    };

    void note(const std::string& call);
    void record(IMFSample* sample);

    std::string tag_;
    FakeJournal* journal_;
    ULONG references_ = 1;
    int outputTypesSet_ = 0;
    Witness witness_;
    std::deque<Microsoft::WRL::ComPtr<IUnknown>> held_;  // inputs (or their buffers) not finished with, oldest first
    int inputRequests_ = 0;           // need-input events handed out and not yet answered with a frame
    int outputPermits_ = 0;           // have-output events handed out and not yet answered with ProcessOutput
    bool typeChangePending_ = false;  // a stream change held an output back until the new type is set
    HRESULT stoppedWith_ = S_OK;      // set once a stop event was handed out
};

// An activation object for one FakeH264Transform (or for none). Like Media Foundation's, it keeps a reference
// to the object it activated until ShutdownObject, so a transform that is never shut down keeps a reference.
// Its attribute store is a real one; `friendlyName` goes into MFT_FRIENDLY_NAME_Attribute.
class FakeActivate final : public IMFActivate {
  public:
    FakeActivate(std::string tag,
                 FakeH264Transform* transform,
                 std::optional<std::wstring> friendlyName = {},
                 FakeJournal* journal = nullptr);
    ~FakeActivate();
    FakeActivate(const FakeActivate&) = delete;
    FakeActivate& operator=(const FakeActivate&) = delete;

    HRESULT activateResult = S_OK;
    int activations = 0;
    int shutdowns = 0;
    std::function<void()> onActivate;  // runs at the start of ActivateObject
    std::optional<uint64_t> adapter;   // the adapter (packLuid) its transform belongs to; MFTEnum2 lists it for that
    // Puts the transform on `luid`, named in MFT_ENUM_ADAPTER_LUID as `report` says.
    void belongsTo(uint64_t luid, FakeLuidReport report);

    ULONG references() const { return references_; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }
    // IMFAttributes, forwarded to a real store
    HRESULT STDMETHODCALLTYPE GetItem(REFGUID key, PROPVARIANT* value) override;
    HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE CompareItem(REFGUID key, REFPROPVARIANT value, WINBOOL* result) override;
    HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* other, MF_ATTRIBUTES_MATCH_TYPE type, WINBOOL* result) override;
    HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override;
    HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override;
    HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) override;
    HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override;
    HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) override;
    HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) override;
    HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) override;
    HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) override;
    HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* written) override;
    HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override;
    HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID riid, LPVOID* object) override;
    HRESULT STDMETHODCALLTYPE SetItem(REFGUID key, REFPROPVARIANT value) override;
    HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) override;
    HRESULT STDMETHODCALLTYPE DeleteAllItems() override;
    HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override;
    HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override;
    HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) override;
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override;
    HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override;
    HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* object) override;
    HRESULT STDMETHODCALLTYPE LockStore() override;
    HRESULT STDMETHODCALLTYPE UnlockStore() override;
    HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) override;
    HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override;
    HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) override;
    // IMFActivate
    HRESULT STDMETHODCALLTYPE ActivateObject(REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE ShutdownObject() override;
    HRESULT STDMETHODCALLTYPE DetachObject() override { return E_NOTIMPL; }

  private:
    std::string tag_;
    FakeH264Transform* transform_;
    FakeJournal* journal_;
    Microsoft::WRL::ComPtr<IMFAttributes> store_;
    bool holding_ = false;
    ULONG references_ = 1;
};

// Lists activation objects per MFTEnumEx flag value (0x44 hardware, 0x41 software); flags without a list give
// none. Records the flags of every call. With `adapterQueries` (MFTEnum2 is there) enumerateForAdapter lists,
// of the same list, the activation objects whose `adapter` is the one asked about, whether or not they name it;
// it refuses flags without MFT_ENUM_FLAG_HARDWARE with E_INVALIDARG, as MFTEnum2 does. Without it, E_NOTIMPL.
class FakeTransformSource : public TransformSource {
  public:
    std::map<uint32_t, std::vector<FakeActivate*>> lists;
    std::map<uint32_t, HRESULT> results;  // S_OK unless listed
    std::vector<uint32_t> calls;
    bool adapterQueries = false;
    std::vector<uint64_t> adapterCalls;  // the adapter of every enumerateForAdapter call

    HRESULT enumerate(uint32_t flags, std::vector<Microsoft::WRL::ComPtr<IMFActivate>>& activations) override;
    HRESULT enumerateForAdapter(uint32_t flags,
                                uint64_t adapterLuid,
                                std::vector<Microsoft::WRL::ComPtr<IMFActivate>>& activations) override;
};

// The reference count of `object` (excluding the probe's own).
ULONG referenceCount(IUnknown* object);
