/*
 * Puts a test between Direct3D 11 client code and the real device or context: a call enters
 * through the interface's virtual method and, where no derived class overrides it, goes on with
 * the same arguments to the held real object, whose result comes straight back. Objects handed out
 * by the real side are not wrapped, so later calls on them leave the double behind; this matters
 * most for the context got from a device and the device got from a context. The video bases hold
 * no real object: their stubs do no work beyond raising a counter that a test can read. The four
 * classes stay abstract until a derived class supplies QueryInterface, AddRef and Release.
 */
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include <utility>

// Bases for Direct3D 11 test doubles. ForwardingDevice and ForwardingContext pass every ID3D11Device /
// ID3D11DeviceContext method (and the ID3D11DeviceChild ones) to a real object, so a double derived from them
// overrides only what it records or scripts and leaves the rest to the real implementation (Wine's under test).
// StubVideoDevice and StubVideoContext implement every ID3D11VideoDevice / ID3D11VideoContext method as a
// counted stub (E_NOTIMPL or nothing) for doubles that override the methods under test. IUnknown stays with the
// derived class, which decides identity and lifetime.
//
// The method lists follow mingw-w64's d3d11.h, from which this file's forwarding was written, except that the
// shader-stage methods stand together, one TOVA_FORWARD_SHADER_STAGE line a stage.

class ForwardingDevice : public ID3D11Device {
  public:
    // Takes the ComPtr by value and moves it into real_, so the double ends up with one reference
    // of its own and a caller passing a temporary costs no extra AddRef and Release. The pointer
    // must not be null: the forwarding methods dereference real_ without a check, so a null would
    // show up not here but at the first forwarded call.
    explicit ForwardingDevice(Microsoft::WRL::ComPtr<ID3D11Device> real) : real_(std::move(real)) {}
    // Virtual so that deleting a double through a ForwardingDevice pointer runs the derived
    // destructor too. The COM interface declares no destructor of its own, and this one takes no
    // slot of the interface, so callers holding an ID3D11Device* see the usual layout. Destroying
    // real_ afterwards drops the double's reference on the real device.
    virtual ~ForwardingDevice() = default;
    // Lends the pointer without AddRef, so it is good only while the double or another owner keeps
    // the real device alive. Calls made on it skip the derived overrides, which lets a test create
    // its own resources without having them recorded.
    ID3D11Device* real() const { return real_.Get(); }

    // The real HRESULT comes back unchanged, success codes such as S_FALSE included, and the
    // output pointer goes straight through: the real device fills it and adds the reference the
    // caller must release. An override that scripts a failure returns before forwarding; one that
    // records the new buffer reads *ppBuffer after forwarding, once it has checked the result and
    // the pointer.
    HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* pDesc,
                                           const D3D11_SUBRESOURCE_DATA* pInitialData,
                                           ID3D11Buffer** ppBuffer) override {
        return real_->CreateBuffer(pDesc, pInitialData, ppBuffer);
    }
    HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC* pDesc,
                                              const D3D11_SUBRESOURCE_DATA* pInitialData,
                                              ID3D11Texture1D** ppTexture1D) override {
        return real_->CreateTexture1D(pDesc, pInitialData, ppTexture1D);
    }
    // pInitialData points to an array with one entry per subresource, not to a single struct: 3
    // mip levels and 2 array slices make 6 entries. The pointer is passed on unread, so an
    // override that looks at the contents has to work out that count from pDesc.
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                              const D3D11_SUBRESOURCE_DATA* pInitialData,
                                              ID3D11Texture2D** ppTexture2D) override {
        return real_->CreateTexture2D(pDesc, pInitialData, ppTexture2D);
    }
    // A volume texture has no array slices, so the entries of pInitialData number just the mip
    // levels; the depth slices of a level sit in one entry, SysMemSlicePitch bytes apart.
    HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* pDesc,
                                              const D3D11_SUBRESOURCE_DATA* pInitialData,
                                              ID3D11Texture3D** ppTexture3D) override {
        return real_->CreateTexture3D(pDesc, pInitialData, ppTexture3D);
    }
    // pResource has to be an object of the real device, since the real implementation expects
    // resources it made itself. A double that wraps resources as well must unwrap them here and in
    // the other view methods before the call goes on.
    HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* pResource,
                                                       const D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc,
                                                       ID3D11ShaderResourceView** ppSRView) override {
        return real_->CreateShaderResourceView(pResource, pDesc, ppSRView);
    }
    // A null pDesc is forwarded as null and leaves the real device to derive the view from the
    // resource. An override that inspects the description, here or in the other view methods, has
    // to test for null first.
    HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D11Resource* pResource,
                                                        const D3D11_UNORDERED_ACCESS_VIEW_DESC* pDesc,
                                                        ID3D11UnorderedAccessView** ppUAView) override {
        return real_->CreateUnorderedAccessView(pResource, pDesc, ppUAView);
    }
    // The view made here belongs to the real device, so it can later pass through
    // ForwardingContext::OMSetRenderTargets without translation. An override that returned a
    // wrapper instead would need a matching override there to take it off again.
    HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* pResource,
                                                     const D3D11_RENDER_TARGET_VIEW_DESC* pDesc,
                                                     ID3D11RenderTargetView** ppRTView) override {
        return real_->CreateRenderTargetView(pResource, pDesc, ppRTView);
    }
    // A null output pointer is Direct3D's way to ask for validation alone. It is forwarded like
    // the rest, so an override must not read *ppDepthStencilView before it has checked that the
    // pointer is set.
    HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource* pResource,
                                                     const D3D11_DEPTH_STENCIL_VIEW_DESC* pDesc,
                                                     ID3D11DepthStencilView** ppDepthStencilView) override {
        return real_->CreateDepthStencilView(pResource, pDesc, ppDepthStencilView);
    }
    // NumElements counts array entries while BytecodeLength is in bytes, and the bytecode is the
    // shader whose input signature the layout is matched against. An override that keeps the
    // element descriptions has to copy the semantic name strings as well as the array, because the
    // pointers inside still lead to the caller's memory.
    HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* pInputElementDescs,
                                                UINT NumElements,
                                                const void* pShaderBytecodeWithInputSignature,
                                                SIZE_T BytecodeLength,
                                                ID3D11InputLayout** ppInputLayout) override {
        return real_->CreateInputLayout(pInputElementDescs, NumElements, pShaderBytecodeWithInputSignature,
                                        BytecodeLength, ppInputLayout);
    }
    // pClassLinkage is null for shaders without dynamic linkage; otherwise it must come from the
    // same real device, as one from CreateClassLinkage does. The pointer returned in
    // *ppVertexShader is the one the caller later hands to VSSetShader, so an override can use it
    // as a key to tie a binding to its bytecode.
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* pShaderBytecode,
                                                 SIZE_T BytecodeLength,
                                                 ID3D11ClassLinkage* pClassLinkage,
                                                 ID3D11VertexShader** ppVertexShader) override {
        return real_->CreateVertexShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppVertexShader);
    }
    HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void* pShaderBytecode,
                                                   SIZE_T BytecodeLength,
                                                   ID3D11ClassLinkage* pClassLinkage,
                                                   ID3D11GeometryShader** ppGeometryShader) override {
        return real_->CreateGeometryShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppGeometryShader);
    }
    // NumEntries belongs to pSODeclaration and NumStrides to pBufferStrides, while
    // RasterizedStream is a stream index. The three are plain UINTs, so swapping them would still
    // compile; keep the order. The result is an ordinary ID3D11GeometryShader, so a double that
    // tracks geometry shaders needs this override as well as CreateGeometryShader.
    HRESULT STDMETHODCALLTYPE CreateGeometryShaderWithStreamOutput(const void* pShaderBytecode,
                                                                   SIZE_T BytecodeLength,
                                                                   const D3D11_SO_DECLARATION_ENTRY* pSODeclaration,
                                                                   UINT NumEntries,
                                                                   const UINT* pBufferStrides,
                                                                   UINT NumStrides,
                                                                   UINT RasterizedStream,
                                                                   ID3D11ClassLinkage* pClassLinkage,
                                                                   ID3D11GeometryShader** ppGeometryShader) override {
        return real_->CreateGeometryShaderWithStreamOutput(pShaderBytecode, BytecodeLength, pSODeclaration, NumEntries,
                                                           pBufferStrides, NumStrides, RasterizedStream, pClassLinkage,
                                                           ppGeometryShader);
    }
    // Overriding one creation method leaves the others forwarding. A double that has to see the
    // bytecode of every shader needs seven overrides: vertex, geometry, geometry with stream
    // output, pixel, hull, domain and compute.
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* pShaderBytecode,
                                                SIZE_T BytecodeLength,
                                                ID3D11ClassLinkage* pClassLinkage,
                                                ID3D11PixelShader** ppPixelShader) override {
        return real_->CreatePixelShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppPixelShader);
    }
    // If the real device cannot make this kind of shader, for example because its feature level
    // lacks tessellation, its error comes back as it is; the double does no capability check
    // beforehand.
    HRESULT STDMETHODCALLTYPE CreateHullShader(const void* pShaderBytecode,
                                               SIZE_T BytecodeLength,
                                               ID3D11ClassLinkage* pClassLinkage,
                                               ID3D11HullShader** ppHullShader) override {
        return real_->CreateHullShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppHullShader);
    }
    HRESULT STDMETHODCALLTYPE CreateDomainShader(const void* pShaderBytecode,
                                                 SIZE_T BytecodeLength,
                                                 ID3D11ClassLinkage* pClassLinkage,
                                                 ID3D11DomainShader** ppDomainShader) override {
        return real_->CreateDomainShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppDomainShader);
    }
    HRESULT STDMETHODCALLTYPE CreateComputeShader(const void* pShaderBytecode,
                                                  SIZE_T BytecodeLength,
                                                  ID3D11ClassLinkage* pClassLinkage,
                                                  ID3D11ComputeShader** ppComputeShader) override {
        return real_->CreateComputeShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppComputeShader);
    }
    // The linkage object is the real device's own, so it can be passed back to the shader creation
    // methods above without being unwrapped.
    HRESULT STDMETHODCALLTYPE CreateClassLinkage(ID3D11ClassLinkage** ppLinkage) override {
        return real_->CreateClassLinkage(ppLinkage);
    }
    // State objects can be shared: Direct3D may answer a second request with an equal description
    // with the object it made first, plus a reference. A recorder must therefore not take the
    // returned pointer as unique to one call; this holds for the depth-stencil, rasterizer and
    // sampler states too.
    HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* pBlendStateDesc,
                                               ID3D11BlendState** ppBlendState) override {
        return real_->CreateBlendState(pBlendStateDesc, ppBlendState);
    }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* pDepthStencilDesc,
                                                      ID3D11DepthStencilState** ppDepthStencilState) override {
        return real_->CreateDepthStencilState(pDepthStencilDesc, ppDepthStencilState);
    }
    HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC* pRasterizerDesc,
                                                    ID3D11RasterizerState** ppRasterizerState) override {
        return real_->CreateRasterizerState(pRasterizerDesc, ppRasterizerState);
    }
    HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC* pSamplerDesc,
                                                 ID3D11SamplerState** ppSamplerState) override {
        return real_->CreateSamplerState(pSamplerDesc, ppSamplerState);
    }
    // A query is an ID3D11Asynchronous, the type that Begin, End and GetData take on the context.
    // A double that scripts query results does it in ForwardingContext::GetData and can use this
    // override to learn which kind of query a pointer stands for.
    HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* pQueryDesc, ID3D11Query** ppQuery) override {
        return real_->CreateQuery(pQueryDesc, ppQuery);
    }
    // ID3D11Predicate derives from ID3D11Query, so the result works with Begin and End as well as
    // with SetPredication. The call does not pass through CreateQuery, so a double that counts
    // queries has to override both.
    HRESULT STDMETHODCALLTYPE CreatePredicate(const D3D11_QUERY_DESC* pPredicateDesc,
                                              ID3D11Predicate** ppPredicate) override {
        return real_->CreatePredicate(pPredicateDesc, ppPredicate);
    }
    HRESULT STDMETHODCALLTYPE CreateCounter(const D3D11_COUNTER_DESC* pCounterDesc,
                                            ID3D11Counter** ppCounter) override {
        return real_->CreateCounter(pCounterDesc, ppCounter);
    }
    // Returns the real deferred context, not a ForwardingContext. Commands recorded on it go past
    // a context double, which later sees just ExecuteCommandList with the finished list. To watch
    // them, override this method and put a wrapper in *ppDeferredContext.
    HRESULT STDMETHODCALLTYPE CreateDeferredContext(UINT ContextFlags,
                                                    ID3D11DeviceContext** ppDeferredContext) override {
        return real_->CreateDeferredContext(ContextFlags, ppDeferredContext);
    }
    // ReturnedInterface decides what type *ppResource has, hence the void**. An override that
    // wraps or records the result must look at the interface ID before it casts the pointer.
    HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE hResource,
                                                 REFIID ReturnedInterface,
                                                 void** ppResource) override {
        return real_->OpenSharedResource(hResource, ReturnedInterface, ppResource);
    }
    // *pFormatSupport receives a mask of D3D11_FORMAT_SUPPORT bits. An override can script one
    // missing capability by forwarding first and then clearing its bit, for example with &
    // ~D3D11_FORMAT_SUPPORT_DECODER_OUTPUT, which keeps the rest of the real answer.
    HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT Format, UINT* pFormatSupport) override {
        return real_->CheckFormatSupport(Format, pFormatSupport);
    }
    // The answer has two parts: a failed HRESULT means the question could not be answered, while
    // success with *pNumQualityLevels at 0 means the format and sample count do not go together. A
    // scripted refusal has to set the count, not just the result.
    HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT Format,
                                                            UINT SampleCount,
                                                            UINT* pNumQualityLevels) override {
        return real_->CheckMultisampleQualityLevels(Format, SampleCount, pNumQualityLevels);
    }
    // There is no result to return, so an override that fakes the counters has to fill
    // *pCounterInfo itself; otherwise the caller reads whatever its struct held before.
    void STDMETHODCALLTYPE CheckCounterInfo(D3D11_COUNTER_INFO* pCounterInfo) override {
        real_->CheckCounterInfo(pCounterInfo);
    }
    // Each string goes with the length that follows it, and a length is both input and output.
    // Callers commonly ask once with null strings to learn the sizes and again with buffers, so
    // one lookup can reach an override as two calls.
    HRESULT STDMETHODCALLTYPE CheckCounter(const D3D11_COUNTER_DESC* pDesc,
                                           D3D11_COUNTER_TYPE* pType,
                                           UINT* pActiveCounters,
                                           LPSTR szName,
                                           UINT* pNameLength,
                                           LPSTR szUnits,
                                           UINT* pUnitsLength,
                                           LPSTR szDescription,
                                           UINT* pDescriptionLength) override {
        return real_->CheckCounter(pDesc, pType, pActiveCounters, szName, pNameLength, szUnits, pUnitsLength,
                                   szDescription, pDescriptionLength);
    }
    // Feature decides which struct the untyped pointer leads to, and the size must be that
    // struct's. D3D11_FEATURE_THREADING, for instance, goes with D3D11_FEATURE_DATA_THREADING, two
    // 4-byte flags and so 8 bytes. An override has to switch on Feature and check the size before
    // it writes, and forward the features it does not script.
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D11_FEATURE Feature,
                                                  void* pFeatureSupportData,
                                                  UINT FeatureSupportDataSize) override {
        return real_->CheckFeatureSupport(Feature, pFeatureSupportData, FeatureSupportDataSize);
    }
    // Private data lives on the real device, so a value set through the double can be read through
    // real() and the other way round. *pDataSize is the buffer's size on entry and the data's size
    // on return.
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) override {
        return real_->GetPrivateData(guid, pDataSize, pData);
    }
    // A null pData is passed on like other values; it is how Direct3D is asked to drop what is
    // stored under guid.
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) override {
        return real_->SetPrivateData(guid, DataSize, pData);
    }
    // The reference on pData is held by the real device, not by the double, so it can outlive the
    // double when someone else still owns the real device.
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) override {
        return real_->SetPrivateDataInterface(guid, pData);
    }
    // Reports the real device's level, so client code picks its path by what the real
    // implementation offers. An override can claim another level to drive a different path, but
    // the creation methods still behave as the real level allows.
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return real_->GetFeatureLevel(); }
    UINT STDMETHODCALLTYPE GetCreationFlags() override { return real_->GetCreationFlags(); }
    // Speaks for the real device alone. A test of device loss has to override this together with
    // the methods that are to return DXGI_ERROR_DEVICE_REMOVED, because the real device goes on
    // reporting itself healthy.
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return real_->GetDeviceRemovedReason(); }
    // Hands out the real immediate context with a reference for the caller, so code that gets its
    // context this way misses a context double. A test that pairs the two classes overrides this
    // method, stores its own context in *ppImmediateContext and calls AddRef on it, as the caller
    // will Release it.
    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) override {
        real_->GetImmediateContext(ppImmediateContext);
    }
    HRESULT STDMETHODCALLTYPE SetExceptionMode(UINT RaiseFlags) override { return real_->SetExceptionMode(RaiseFlags); }
    // Answers with what the real device holds. If a double swallows SetExceptionMode without
    // forwarding, it needs an override here as well, or the caller reads back the old flags.
    UINT STDMETHODCALLTYPE GetExceptionMode() override { return real_->GetExceptionMode(); }

  protected:
    // Owning reference, set in the constructor and not replaced by the methods here. It is
    // protected so that an override can forward by calling the real device directly, which has the
    // same effect as calling the ForwardingDevice version.
    Microsoft::WRL::ComPtr<ID3D11Device> real_;
};

// The eight methods each shader stage has (VSSetShaderResources, VSSetShader, VSSetSamplers,
// VSSetConstantBuffers and the four matching Get methods, likewise for PS, GS, HS, DS and CS): alike but for
// the stage's prefix and its shader type.
#define TOVA_FORWARD_SHADER_STAGE(Stage, ShaderType)                                                                  \
    void STDMETHODCALLTYPE Stage##SetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views)  \
        override {                                                                                                    \
        real_->Stage##SetShaderResources(start, count, views);                                                        \
    }                                                                                                                 \
    void STDMETHODCALLTYPE Stage##SetShader(ShaderType* shader, ID3D11ClassInstance* const* instances, UINT count)    \
        override {                                                                                                    \
        real_->Stage##SetShader(shader, instances, count);                                                            \
    }                                                                                                                 \
    void STDMETHODCALLTYPE Stage##SetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) override { \
        real_->Stage##SetSamplers(start, count, samplers);                                                            \
    }                                                                                                                 \
    void STDMETHODCALLTYPE Stage##SetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) override { \
        real_->Stage##SetConstantBuffers(start, count, buffers);                                                      \
    }                                                                                                                 \
    void STDMETHODCALLTYPE Stage##GetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views)        \
        override {                                                                                                    \
        real_->Stage##GetShaderResources(start, count, views);                                                        \
    }                                                                                                                 \
    void STDMETHODCALLTYPE Stage##GetShader(ShaderType** shader, ID3D11ClassInstance** instances, UINT* count)        \
        override {                                                                                                    \
        real_->Stage##GetShader(shader, instances, count);                                                            \
    }                                                                                                                 \
    void STDMETHODCALLTYPE Stage##GetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) override {       \
        real_->Stage##GetSamplers(start, count, samplers);                                                            \
    }                                                                                                                 \
    void STDMETHODCALLTYPE Stage##GetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) override {       \
        real_->Stage##GetConstantBuffers(start, count, buffers);                                                      \
    }

// Does for a device context, immediate or deferred, what ForwardingDevice does for a device.
// Pipeline state stays in the real context and nothing is cached here, so the Get methods also
// report bindings made through real(). The reverse holds too: an override that records a Set call
// without forwarding it leaves the matching Get reporting the earlier binding.
class ForwardingContext : public ID3D11DeviceContext {
  public:
    // Needs a non-null context, as ForwardingDevice needs a device, and takes over one reference.
    // No locking is added, so the rule that an immediate context is used by one thread at a time
    // still lies with the callers.
    explicit ForwardingContext(Microsoft::WRL::ComPtr<ID3D11DeviceContext> real) : real_(std::move(real)) {}
    // Gives up the double's reference and nothing more: no ClearState or Flush is issued, so
    // bindings made through the double remain in the real context if someone else still holds it.
    virtual ~ForwardingContext() = default;
    // Lends the pointer without a reference. A test can use it to read back results, for instance
    // by mapping a staging texture, without its own calls being recorded by the overrides.
    ID3D11DeviceContext* real() const { return real_.Get(); }

    // Returns the real device with a reference, not a ForwardingDevice. Code that creates
    // resources through this pointer, or compares it with the device it was given, sees past a
    // device double; a test that cares overrides this method as it does GetImmediateContext.
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override { real_->GetDevice(ppDevice); }
    // The context keeps its private data apart from the device's: the same guid set through
    // ForwardingDevice names a different entry.
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) override {
        return real_->GetPrivateData(guid, pDataSize, pData);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) override {
        return real_->SetPrivateData(guid, DataSize, pData);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) override {
        return real_->SetPrivateDataInterface(guid, pData);
    }
    // Each line pastes its prefix onto eight method names, so VS yields VSSetShaderResources
    // through VSGetConstantBuffers, and the six lines make 48 overrides. Their place in the class
    // does not matter, since the vtable order comes from the interface. SetShader and GetShader
    // take the count last, after the array, while the other six take start and count first; both
    // are UINTs, so take care when editing the macro.
    TOVA_FORWARD_SHADER_STAGE(VS, ID3D11VertexShader)
    TOVA_FORWARD_SHADER_STAGE(PS, ID3D11PixelShader)
    TOVA_FORWARD_SHADER_STAGE(GS, ID3D11GeometryShader)
    TOVA_FORWARD_SHADER_STAGE(HS, ID3D11HullShader)
    TOVA_FORWARD_SHADER_STAGE(DS, ID3D11DomainShader)
    TOVA_FORWARD_SHADER_STAGE(CS, ID3D11ComputeShader)
    void STDMETHODCALLTYPE DrawIndexed(UINT IndexCount, UINT StartIndexLocation, INT BaseVertexLocation) override {
        // BaseVertexLocation is added to each index before the vertex is fetched: index 5 with
        // base 100 reads vertex 105. It may be negative, which is why it is an INT among UINTs.
        real_->DrawIndexed(IndexCount, StartIndexLocation, BaseVertexLocation);
    }
    // Draw calls come in seven forms here: plain, indexed, the two instanced, DrawAuto and the two
    // indirect. The real context does not call back into this object, so a double that counts
    // draws has to override them one by one.
    void STDMETHODCALLTYPE Draw(UINT VertexCount, UINT StartVertexLocation) override {
        real_->Draw(VertexCount, StartVertexLocation);
    }
    // *pMappedResource leads straight into the real mapping, so what the caller then reads or
    // writes there does not pass through the double. An override that checks written data can keep
    // the pointer and look at it in Unmap. With D3D11_MAP_FLAG_DO_NOT_WAIT the call may fail
    // because the resource is still in use, and that result is passed on for the caller to retry.
    HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* pResource,
                                  UINT Subresource,
                                  D3D11_MAP MapType,
                                  UINT MapFlags,
                                  D3D11_MAPPED_SUBRESOURCE* pMappedResource) override {
        return real_->Map(pResource, Subresource, MapType, MapFlags, pMappedResource);
    }
    // Ends the validity of the pointer got from Map, so an override that inspects the memory must
    // do so before it forwards. Subresource has to match the Map call; it is mip + slice *
    // mipLevels, so mip 1 of slice 2 in a texture with 4 levels is 9.
    void STDMETHODCALLTYPE Unmap(ID3D11Resource* pResource, UINT Subresource) override {
        real_->Unmap(pResource, Subresource);
    }
    // Null is a legal value and unbinds the layout. A recorder that keeps the pointer beyond the
    // call has to hold a reference, because the caller may release its own.
    void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout* pInputLayout) override {
        real_->IASetInputLayout(pInputLayout);
    }
    // The three arrays run in parallel with NumBuffers entries, and entry i goes to slot StartSlot
    // + i: StartSlot 2 with NumBuffers 3 sets slots 2, 3 and 4 and leaves the others as they were.
    // Strides and offsets are in bytes.
    void STDMETHODCALLTYPE IASetVertexBuffers(UINT StartSlot,
                                              UINT NumBuffers,
                                              ID3D11Buffer* const* ppVertexBuffers,
                                              const UINT* pStrides,
                                              const UINT* pOffsets) override {
        real_->IASetVertexBuffers(StartSlot, NumBuffers, ppVertexBuffers, pStrides, pOffsets);
    }
    // Offset is in bytes, not indices: starting at the tenth 16-bit index after the first takes 20
    // with DXGI_FORMAT_R16_UINT and 40 with DXGI_FORMAT_R32_UINT.
    void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11Buffer* pIndexBuffer, DXGI_FORMAT Format, UINT Offset) override {
        real_->IASetIndexBuffer(pIndexBuffer, Format, Offset);
    }
    // The index range is repeated for each instance, so 6 indices and 100 instances process 600. A
    // recorder that adds up work has to multiply the first two arguments, which DrawIndexed has no
    // need for.
    void STDMETHODCALLTYPE DrawIndexedInstanced(UINT IndexCountPerInstance,
                                                UINT InstanceCount,
                                                UINT StartIndexLocation,
                                                INT BaseVertexLocation,
                                                UINT StartInstanceLocation) override {
        real_->DrawIndexedInstanced(IndexCountPerInstance, InstanceCount, StartIndexLocation, BaseVertexLocation,
                                    StartInstanceLocation);
    }
    // Without an index buffer there is one start position per kind of data: StartVertexLocation
    // for the per-vertex slots and StartInstanceLocation for the per-instance ones.
    void STDMETHODCALLTYPE DrawInstanced(UINT VertexCountPerInstance,
                                         UINT InstanceCount,
                                         UINT StartVertexLocation,
                                         UINT StartInstanceLocation) override {
        real_->DrawInstanced(VertexCountPerInstance, InstanceCount, StartVertexLocation, StartInstanceLocation);
    }
    void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY Topology) override {
        real_->IASetPrimitiveTopology(Topology);
    }
    // Event and timestamp queries are issued with End alone, so an override must not insist on a
    // Begin before each End.
    void STDMETHODCALLTYPE Begin(ID3D11Asynchronous* pAsync) override { real_->Begin(pAsync); }
    void STDMETHODCALLTYPE End(ID3D11Asynchronous* pAsync) override { real_->End(pAsync); }
    // S_FALSE means the result is not ready yet, though SUCCEEDED() accepts it. It is returned
    // unchanged so that loops comparing with S_OK keep polling. A double can imitate a slow GPU by
    // answering S_FALSE a few times before it forwards, and must then leave pData alone, as the
    // caller has no result to read.
    HRESULT STDMETHODCALLTYPE GetData(ID3D11Asynchronous* pAsync,
                                      void* pData,
                                      UINT DataSize,
                                      UINT GetDataFlags) override {
        return real_->GetData(pAsync, pData, DataSize, GetDataFlags);
    }
    // WINBOOL is the mingw-w64 headers' name for the Windows BOOL, an int; a C++ bool here would
    // not match the interface and the override would not compile. A null predicate turns
    // predication off.
    void STDMETHODCALLTYPE SetPredication(ID3D11Predicate* pPredicate, WINBOOL PredicateValue) override {
        real_->SetPredication(pPredicate, PredicateValue);
    }
    // Replaces the whole set of targets instead of a range: going from NumViews 4 to NumViews 1
    // leaves slots 1 to 3 empty. A double that mirrors the bindings has to clear the remaining
    // slots, which the setters with a start slot do not ask for.
    void STDMETHODCALLTYPE OMSetRenderTargets(UINT NumViews,
                                              ID3D11RenderTargetView* const* ppRenderTargetViews,
                                              ID3D11DepthStencilView* pDepthStencilView) override {
        real_->OMSetRenderTargets(NumViews, ppRenderTargetViews, pDepthStencilView);
    }
    // Render targets and unordered access views share one range of output slots, so with 2 targets
    // the views start at slot 2 or later. NumRTVs and NumUAVs can also hold the D3D11_KEEP_
    // constants, which leave that half of the bindings as it is; an override has to test for them
    // before it treats the numbers as array lengths.
    void STDMETHODCALLTYPE
    OMSetRenderTargetsAndUnorderedAccessViews(UINT NumRTVs,
                                              ID3D11RenderTargetView* const* ppRenderTargetViews,
                                              ID3D11DepthStencilView* pDepthStencilView,
                                              UINT UAVStartSlot,
                                              UINT NumUAVs,
                                              ID3D11UnorderedAccessView* const* ppUnorderedAccessViews,
                                              const UINT* pUAVInitialCounts) override {
        real_->OMSetRenderTargetsAndUnorderedAccessViews(NumRTVs, ppRenderTargetViews, pDepthStencilView, UAVStartSlot,
                                                         NumUAVs, ppUnorderedAccessViews, pUAVInitialCounts);
    }
    // BlendFactor is a pointer despite the [4], and null is allowed and stands for a factor of 1
    // in each channel. An override that copies the four floats has to check for null first.
    void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState* pBlendState,
                                           const FLOAT BlendFactor[4],
                                           UINT SampleMask) override {
        real_->OMSetBlendState(pBlendState, BlendFactor, SampleMask);
    }
    // A null state selects Direct3D's default depth-stencil state rather than leaving the current
    // one, so a recorder has to treat null as a change.
    void STDMETHODCALLTYPE OMSetDepthStencilState(ID3D11DepthStencilState* pDepthStencilState,
                                                  UINT StencilRef) override {
        real_->OMSetDepthStencilState(pDepthStencilState, StencilRef);
    }
    // Offsets are in bytes, and -1, seen here as the UINT 0xFFFFFFFF, means to append after the
    // data already in the buffer. Like the render targets, the buffers are replaced as a whole
    // set, and the slots past NumBuffers are emptied.
    void STDMETHODCALLTYPE SOSetTargets(UINT NumBuffers,
                                        ID3D11Buffer* const* ppSOTargets,
                                        const UINT* pOffsets) override {
        real_->SOSetTargets(NumBuffers, ppSOTargets, pOffsets);
    }
    // The vertex count comes from what stream output wrote to the bound buffer, so it is not among
    // the arguments and a double cannot record it from this call.
    void STDMETHODCALLTYPE DrawAuto() override { real_->DrawAuto(); }
    // The draw's five 32-bit arguments, 20 bytes, are read from the buffer at the given byte
    // offset. The double sees the buffer but not the counts; a test that needs them has to read
    // the buffer back.
    void STDMETHODCALLTYPE DrawIndexedInstancedIndirect(ID3D11Buffer* pBufferForArgs,
                                                        UINT AlignedByteOffsetForArgs) override {
        real_->DrawIndexedInstancedIndirect(pBufferForArgs, AlignedByteOffsetForArgs);
    }
    // Reads four 32-bit values, 16 bytes, one fewer than the indexed form because there is no base
    // vertex.
    void STDMETHODCALLTYPE DrawInstancedIndirect(ID3D11Buffer* pBufferForArgs, UINT AlignedByteOffsetForArgs) override {
        real_->DrawInstancedIndirect(pBufferForArgs, AlignedByteOffsetForArgs);
    }
    // The counts are thread groups, not threads or pixels, and multiply: 8, 4, 1 runs 32 groups.
    // With groups of 8 by 8 threads, that would cover 64 by 32 items.
    void STDMETHODCALLTYPE Dispatch(UINT ThreadGroupCountX, UINT ThreadGroupCountY, UINT ThreadGroupCountZ) override {
        real_->Dispatch(ThreadGroupCountX, ThreadGroupCountY, ThreadGroupCountZ);
    }
    // Takes the three group counts, 12 bytes, from the buffer, so a double that checks group
    // counts learns them from Dispatch but not from here.
    void STDMETHODCALLTYPE DispatchIndirect(ID3D11Buffer* pBufferForArgs, UINT AlignedByteOffsetForArgs) override {
        real_->DispatchIndirect(pBufferForArgs, AlignedByteOffsetForArgs);
    }
    void STDMETHODCALLTYPE RSSetState(ID3D11RasterizerState* pRasterizerState) override {
        real_->RSSetState(pRasterizerState);
    }
    // Viewports are set as a whole: those past NumViewports are switched off, and 0 leaves none. A
    // double that mirrors them has to drop its old list first.
    void STDMETHODCALLTYPE RSSetViewports(UINT NumViewports, const D3D11_VIEWPORT* pViewports) override {
        real_->RSSetViewports(NumViewports, pViewports);
    }
    // Right and bottom lie just outside the rectangle, so {0, 0, 1920, 1080} covers 1920 by 1080
    // pixels. The rectangles take effect only while the bound rasterizer state has ScissorEnable
    // set, so recording them does not prove that clipping took place.
    void STDMETHODCALLTYPE RSSetScissorRects(UINT NumRects, const D3D11_RECT* pRects) override {
        real_->RSSetScissorRects(NumRects, pRects);
    }
    // The box is half-open: left 16 and right 48 copy 32 columns, and DstX, DstY, DstZ give where
    // its first corner lands. A null pSrcBox copies the whole source subresource, so an override
    // that computes sizes has to take them from the resource in that case.
    void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* pDstResource,
                                                 UINT DstSubresource,
                                                 UINT DstX,
                                                 UINT DstY,
                                                 UINT DstZ,
                                                 ID3D11Resource* pSrcResource,
                                                 UINT SrcSubresource,
                                                 const D3D11_BOX* pSrcBox) override {
        real_->CopySubresourceRegion(pDstResource, DstSubresource, DstX, DstY, DstZ, pSrcResource, SrcSubresource,
                                     pSrcBox);
    }
    // The destination comes first, and both pointers have the same type, so a swap would compile
    // and copy the wrong way. The call returns nothing, so the double has no result from which to
    // tell the caller that the two resources do not match.
    void STDMETHODCALLTYPE CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) override {
        real_->CopyResource(pDstResource, pSrcResource);
    }
    // The pitches are byte distances in the source: a tightly packed row of 100 four-byte pixels
    // has SrcRowPitch 400. The caller may free or reuse pSrcData once the call returns, so a
    // recorder that wants the contents has to copy them here, using pDstBox, or the resource's
    // size when the box is null.
    void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* pDstResource,
                                             UINT DstSubresource,
                                             const D3D11_BOX* pDstBox,
                                             const void* pSrcData,
                                             UINT SrcRowPitch,
                                             UINT SrcDepthPitch) override {
        real_->UpdateSubresource(pDstResource, DstSubresource, pDstBox, pSrcData, SrcRowPitch, SrcDepthPitch);
    }
    // Copies the hidden counter of an append, consume or counter view as one 32-bit value at the
    // given byte offset, so it is a way to see a count that CSGetUnorderedAccessViews does not
    // return.
    void STDMETHODCALLTYPE CopyStructureCount(ID3D11Buffer* pDstBuffer,
                                              UINT DstAlignedByteOffset,
                                              ID3D11UnorderedAccessView* pSrcView) override {
        real_->CopyStructureCount(pDstBuffer, DstAlignedByteOffset, pSrcView);
    }
    // Clears the whole view whatever viewports and scissor rectangles are set, so a double that
    // tracks the drawn area must not clip this call by them.
    void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11RenderTargetView* pRenderTargetView,
                                                 const FLOAT ColorRGBA[4]) override {
        real_->ClearRenderTargetView(pRenderTargetView, ColorRGBA);
    }
    // Takes integers and writes their bits, where the Float method below converts values to the
    // view's format. The two are separate overrides, so a double that records clears has to cover
    // both.
    void STDMETHODCALLTYPE ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView* pUnorderedAccessView,
                                                        const UINT Values[4]) override {
        real_->ClearUnorderedAccessViewUint(pUnorderedAccessView, Values);
    }
    void STDMETHODCALLTYPE ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* pUnorderedAccessView,
                                                         const FLOAT Values[4]) override {
        real_->ClearUnorderedAccessViewFloat(pUnorderedAccessView, Values);
    }
    // ClearFlags says which values count: with D3D11_CLEAR_DEPTH alone, Stencil is ignored. A
    // recorder has to look at the flags before it compares Depth or Stencil with an expected
    // value.
    void STDMETHODCALLTYPE ClearDepthStencilView(ID3D11DepthStencilView* pDepthStencilView,
                                                 UINT ClearFlags,
                                                 FLOAT Depth,
                                                 UINT8 Stencil) override {
        real_->ClearDepthStencilView(pDepthStencilView, ClearFlags, Depth, Stencil);
    }
    // Whatever drawing or copying the real context does to fill the lower levels happens inside it
    // and does not come back through the overrides, so draw counts in a double stay the same.
    void STDMETHODCALLTYPE GenerateMips(ID3D11ShaderResourceView* pShaderResourceView) override {
        real_->GenerateMips(pShaderResourceView);
    }
    void STDMETHODCALLTYPE SetResourceMinLOD(ID3D11Resource* pResource, FLOAT MinLOD) override {
        real_->SetResourceMinLOD(pResource, MinLOD);
    }
    // Reads the value the real context or resource holds, so it matches SetResourceMinLOD only if
    // that call was forwarded.
    FLOAT STDMETHODCALLTYPE GetResourceMinLOD(ID3D11Resource* pResource) override {
        return real_->GetResourceMinLOD(pResource);
    }
    // Format tells how to interpret the samples, which typeless resources leave open. The two
    // subresource indices are of the same type, and the destination's stands first, as in the copy
    // methods.
    void STDMETHODCALLTYPE ResolveSubresource(ID3D11Resource* pDstResource,
                                              UINT DstSubresource,
                                              ID3D11Resource* pSrcResource,
                                              UINT SrcSubresource,
                                              DXGI_FORMAT Format) override {
        real_->ResolveSubresource(pDstResource, DstSubresource, pSrcResource, SrcSubresource, Format);
    }
    // The list is replayed inside the real context, so its draws and bindings do not reach the
    // overrides. With RestoreContextState FALSE the context is left in its default state
    // afterwards, so a double that mirrors bindings has to forget them here.
    void STDMETHODCALLTYPE ExecuteCommandList(ID3D11CommandList* pCommandList, WINBOOL RestoreContextState) override {
        real_->ExecuteCommandList(pCommandList, RestoreContextState);
    }
    // Stands outside TOVA_FORWARD_SHADER_STAGE because just the compute stage has it; pixel
    // shaders get their unordered access views through the output-merger methods.
    // pUAVInitialCounts sets the hidden counters, where -1 keeps the present value, and it may be
    // null.
    void STDMETHODCALLTYPE CSSetUnorderedAccessViews(UINT StartSlot,
                                                     UINT NumUAVs,
                                                     ID3D11UnorderedAccessView* const* ppUnorderedAccessViews,
                                                     const UINT* pUAVInitialCounts) override {
        real_->CSSetUnorderedAccessViews(StartSlot, NumUAVs, ppUnorderedAccessViews, pUAVInitialCounts);
    }
    // The real context adds a reference to the objects that this and the other Get methods return,
    // and empty slots come back null. The caller has to release them; an override that calls one
    // of these to look at the current binding has the same duty, or the object leaks.
    void STDMETHODCALLTYPE IAGetInputLayout(ID3D11InputLayout** ppInputLayout) override {
        real_->IAGetInputLayout(ppInputLayout);
    }
    // Fills NumBuffers entries in the arrays it is given, starting with the buffer in StartSlot,
    // so each array needs room for that many. The double checks no lengths.
    void STDMETHODCALLTYPE IAGetVertexBuffers(UINT StartSlot,
                                              UINT NumBuffers,
                                              ID3D11Buffer** ppVertexBuffers,
                                              UINT* pStrides,
                                              UINT* pOffsets) override {
        real_->IAGetVertexBuffers(StartSlot, NumBuffers, ppVertexBuffers, pStrides, pOffsets);
    }
    void STDMETHODCALLTYPE IAGetIndexBuffer(ID3D11Buffer** pIndexBuffer, DXGI_FORMAT* Format, UINT* Offset) override {
        real_->IAGetIndexBuffer(pIndexBuffer, Format, Offset);
    }
    void STDMETHODCALLTYPE IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* pTopology) override {
        real_->IAGetPrimitiveTopology(pTopology);
    }
    void STDMETHODCALLTYPE GetPredication(ID3D11Predicate** ppPredicate, WINBOOL* pPredicateValue) override {
        real_->GetPredication(ppPredicate, pPredicateValue);
    }
    // NumViews is the room in the caller's array, not the number bound: bindings in later slots
    // are not reported, and empty slots within it come back null.
    void STDMETHODCALLTYPE OMGetRenderTargets(UINT NumViews,
                                              ID3D11RenderTargetView** ppRenderTargetViews,
                                              ID3D11DepthStencilView** ppDepthStencilView) override {
        real_->OMGetRenderTargets(NumViews, ppRenderTargetViews, ppDepthStencilView);
    }
    // Takes one parameter fewer than the setter: the hidden counters cannot be read back here, and
    // CopyStructureCount serves for that.
    void STDMETHODCALLTYPE
    OMGetRenderTargetsAndUnorderedAccessViews(UINT NumRTVs,
                                              ID3D11RenderTargetView** ppRenderTargetViews,
                                              ID3D11DepthStencilView** ppDepthStencilView,
                                              UINT UAVStartSlot,
                                              UINT NumUAVs,
                                              ID3D11UnorderedAccessView** ppUnorderedAccessViews) override {
        real_->OMGetRenderTargetsAndUnorderedAccessViews(NumRTVs, ppRenderTargetViews, ppDepthStencilView, UAVStartSlot,
                                                         NumUAVs, ppUnorderedAccessViews);
    }
    // The [4] does not bind the caller: BlendFactor arrives as a pointer, and there must be room
    // for four floats behind it.
    void STDMETHODCALLTYPE OMGetBlendState(ID3D11BlendState** ppBlendState,
                                           FLOAT BlendFactor[4],
                                           UINT* pSampleMask) override {
        real_->OMGetBlendState(ppBlendState, BlendFactor, pSampleMask);
    }
    void STDMETHODCALLTYPE OMGetDepthStencilState(ID3D11DepthStencilState** ppDepthStencilState,
                                                  UINT* pStencilRef) override {
        real_->OMGetDepthStencilState(ppDepthStencilState, pStencilRef);
    }
    // Returns the buffers but not the offsets given to SOSetTargets. A test that checks the
    // offsets has to record them in an override of the setter.
    void STDMETHODCALLTYPE SOGetTargets(UINT NumBuffers, ID3D11Buffer** ppSOTargets) override {
        real_->SOGetTargets(NumBuffers, ppSOTargets);
    }
    void STDMETHODCALLTYPE RSGetState(ID3D11RasterizerState** ppRasterizerState) override {
        real_->RSGetState(ppRasterizerState);
    }
    // *pNumViewports is the array's capacity on entry and a count on return, and a null pViewports
    // asks for the count alone. Code that saves state may therefore call twice, so an override
    // must not read pViewports without a check.
    void STDMETHODCALLTYPE RSGetViewports(UINT* pNumViewports, D3D11_VIEWPORT* pViewports) override {
        real_->RSGetViewports(pNumViewports, pViewports);
    }
    // Uses its count in both directions as RSGetViewports does, so *pNumRects has to be set before
    // the call even when pRects is null.
    void STDMETHODCALLTYPE RSGetScissorRects(UINT* pNumRects, D3D11_RECT* pRects) override {
        real_->RSGetScissorRects(pNumRects, pRects);
    }
    void STDMETHODCALLTYPE CSGetUnorderedAccessViews(UINT StartSlot,
                                                     UINT NumUAVs,
                                                     ID3D11UnorderedAccessView** ppUnorderedAccessViews) override {
        real_->CSGetUnorderedAccessViews(StartSlot, NumUAVs, ppUnorderedAccessViews);
    }
    // Resets the bindings inside the real context without going through the Set methods of this
    // object. A double that mirrors state has to override this too, or it will hold bindings that
    // no longer exist.
    void STDMETHODCALLTYPE ClearState() override { real_->ClearState(); }
    // Sends the queued commands to the GPU but does not wait for them, so a test that needs
    // finished work still has to poll GetData or map a staging resource.
    void STDMETHODCALLTYPE Flush() override { real_->Flush(); }
    // Tells an immediate context from a deferred one by asking the wrapped object, so the double
    // answers rightly for both kinds.
    D3D11_DEVICE_CONTEXT_TYPE STDMETHODCALLTYPE GetType() override { return real_->GetType(); }
    UINT STDMETHODCALLTYPE GetContextFlags() override { return real_->GetContextFlags(); }
    // Meant for deferred contexts; on an immediate one the real context refuses and its error is
    // passed on. With RestoreDeferredContextState FALSE the deferred context starts its next list
    // from default state, so mirrored bindings have to be dropped here as well.
    HRESULT STDMETHODCALLTYPE FinishCommandList(WINBOOL RestoreDeferredContextState,
                                                ID3D11CommandList** ppCommandList) override {
        return real_->FinishCommandList(RestoreDeferredContextState, ppCommandList);
    }

  protected:
    // TOVA_FORWARD_SHADER_STAGE uses this name in its text, so renaming the member means changing
    // the macro too. Standing after its uses is no problem, because member function bodies are
    // compiled with the whole class known.
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> real_;
};

#undef TOVA_FORWARD_SHADER_STAGE

// Has no real device behind it, so a method left alone fails instead of working, the opposite of
// ForwardingDevice. Client code gets this interface by calling QueryInterface on the device, so a
// device double has to return the derived object from there. The stubs leave output parameters
// unwritten.
class StubVideoDevice : public ID3D11VideoDevice {
  public:
    // Lets a derived double be deleted through a StubVideoDevice pointer. The class owns nothing
    // that needs releasing.
    virtual ~StubVideoDevice() = default;
    // Public so that a test can compare it with 0 or reset it between steps. An override leaves it
    // alone unless it calls the base version or unexpectedCall(). It is a plain int, so calls from
    // several threads have to be kept apart by the test.
    int unexpectedCalls = 0;  // calls of methods that no derived double answers

    // The parameters are unnamed because they are not used, and that includes the output pointer:
    // after the failure the caller's decoder pointer holds what it held before, so callers must go
    // by the HRESULT.
    HRESULT STDMETHODCALLTYPE CreateVideoDecoder(const D3D11_VIDEO_DECODER_DESC*,
                                                 const D3D11_VIDEO_DECODER_CONFIG*,
                                                 ID3D11VideoDecoder**) override {
        return unexpectedCall();
    }
    // Needs an enumerator, which CreateVideoProcessorEnumerator supplies. While that one is still
    // a stub, code that checks results stops there and does not come here, so a test's counter
    // shows 1 and not 2.
    HRESULT STDMETHODCALLTYPE CreateVideoProcessor(ID3D11VideoProcessorEnumerator*,
                                                   UINT,
                                                   ID3D11VideoProcessor**) override {
        return unexpectedCall();
    }
    HRESULT STDMETHODCALLTYPE CreateAuthenticatedChannel(D3D11_AUTHENTICATED_CHANNEL_TYPE,
                                                         ID3D11AuthenticatedChannel**) override {
        return unexpectedCall();
    }
    HRESULT STDMETHODCALLTYPE CreateCryptoSession(const GUID*,
                                                  const GUID*,
                                                  const GUID*,
                                                  ID3D11CryptoSession**) override {
        return unexpectedCall();
    }
    // A decode test that overrides CreateVideoDecoder needs this one too, since DecoderBeginFrame
    // on the context takes the output view made here.
    HRESULT STDMETHODCALLTYPE CreateVideoDecoderOutputView(ID3D11Resource*,
                                                           const D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC*,
                                                           ID3D11VideoDecoderOutputView**) override {
        return unexpectedCall();
    }
    // Input and output views are separate methods with separate types, both tied to the
    // enumerator. A double for video processing has to answer both before client code can get as
    // far as VideoProcessorBlt.
    HRESULT STDMETHODCALLTYPE CreateVideoProcessorInputView(ID3D11Resource*,
                                                            ID3D11VideoProcessorEnumerator*,
                                                            const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC*,
                                                            ID3D11VideoProcessorInputView**) override {
        return unexpectedCall();
    }
    HRESULT STDMETHODCALLTYPE CreateVideoProcessorOutputView(ID3D11Resource*,
                                                             ID3D11VideoProcessorEnumerator*,
                                                             const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC*,
                                                             ID3D11VideoProcessorOutputView**) override {
        return unexpectedCall();
    }
    // The entry point of the video processing path: the processor and both of its view kinds take
    // the enumerator made here. A double for that path starts with this method.
    HRESULT STDMETHODCALLTYPE CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC*,
                                                             ID3D11VideoProcessorEnumerator**) override {
        return unexpectedCall();
    }
    UINT STDMETHODCALLTYPE GetVideoDecoderProfileCount() override {
        // Counts by hand because the return type is UINT: unexpectedCall() would have its
        // E_NOTIMPL, 0x80004001, converted to 2147500033, and a caller would take that as the
        // number of profiles.
        ++unexpectedCalls;
        // Reports no profiles, so a caller looping up to the count leaves the loop at once and
        // finds no decoder.
        return 0;
    }
    // Goes with the count above: a double that reports 2 profiles has to answer here for indices 0
    // and 1, or the caller's loop fails on its first step.
    HRESULT STDMETHODCALLTYPE GetVideoDecoderProfile(UINT, GUID*) override { return unexpectedCall(); }
    // The yes or no travels in the WINBOOL, not in the HRESULT. A double that says a format is
    // unsupported returns S_OK and writes FALSE; this stub reports that the question itself
    // failed.
    HRESULT STDMETHODCALLTYPE CheckVideoDecoderFormat(const GUID*, DXGI_FORMAT, WINBOOL*) override {
        return unexpectedCall();
    }
    // Unlike the profile count, this count comes through a pointer, so the HRESULT can carry the
    // failure and *pCount stays unwritten. Override it together with GetVideoDecoderConfig, whose
    // index runs below this count.
    HRESULT STDMETHODCALLTYPE GetVideoDecoderConfigCount(const D3D11_VIDEO_DECODER_DESC*, UINT*) override {
        return unexpectedCall();
    }
    HRESULT STDMETHODCALLTYPE GetVideoDecoderConfig(const D3D11_VIDEO_DECODER_DESC*,
                                                    UINT,
                                                    D3D11_VIDEO_DECODER_CONFIG*) override {
        return unexpectedCall();
    }
    // Content protection stands apart from plain decoding, so a test of ordinary playback can
    // leave this stubbed and use the counter to show that the code did not ask.
    HRESULT STDMETHODCALLTYPE GetContentProtectionCaps(const GUID*,
                                                       const GUID*,
                                                       D3D11_VIDEO_CONTENT_PROTECTION_CAPS*) override {
        return unexpectedCall();
    }
    HRESULT STDMETHODCALLTYPE CheckCryptoKeyExchange(const GUID*, const GUID*, UINT, GUID*) override {
        return unexpectedCall();
    }
    // This interface has the two private data setters but no getter, unlike ID3D11Device. Code
    // that attaches a debug name to the video device lands here and raises the counter.
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return unexpectedCall(); }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return unexpectedCall(); }

  protected:
    // Counts the call and answers E_NOTIMPL: the answer of every stub that returns an HRESULT.
    HRESULT unexpectedCall() {
        // Derived doubles can call this too, for instance to reject arguments that a test did not
        // script, so that both kinds of surprise end up in one counter.
        ++unexpectedCalls;
        // A failure code, so FAILED() is true and client code takes its error path instead of
        // using outputs that were not written.
        return E_NOTIMPL;
    }
};

// Works like StubVideoDevice, with its own counter, but many methods of this interface return
// void. For those the caller gets no sign that nothing happened, and the counter is the one trace
// the call leaves. No setting is stored, so a Get after a Set does not return the value set.
class StubVideoContext : public ID3D11VideoContext {
  public:
    virtual ~StubVideoContext() = default;
    // Separate from the counter in StubVideoDevice, so a test that uses both doubles has to check
    // both.
    int unexpectedCalls = 0;  // calls of methods that no derived double answers

    // *ppDevice is left alone, and a void method cannot report that. A caller that did not set its
    // pointer to null beforehand would read garbage, so a double whose client asks for the device
    // needs an override that stores it and adds a reference.
    void STDMETHODCALLTYPE GetDevice(ID3D11Device**) override { ++unexpectedCalls; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return unexpectedCall(); }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return unexpectedCall(); }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return unexpectedCall(); }
    // Part of the decode sequence: begin the frame, get, fill and release the buffers, submit
    // them, end the frame. A double that answers here has to supply memory and its size that stay
    // valid until ReleaseDecoderBuffer.
    HRESULT STDMETHODCALLTYPE GetDecoderBuffer(ID3D11VideoDecoder*,
                                               D3D11_VIDEO_DECODER_BUFFER_TYPE,
                                               UINT*,
                                               void**) override {
        return unexpectedCall();
    }
    HRESULT STDMETHODCALLTYPE ReleaseDecoderBuffer(ID3D11VideoDecoder*, D3D11_VIDEO_DECODER_BUFFER_TYPE) override {
        return unexpectedCall();
    }
    // Client code may retry this call while it returns E_PENDING. E_NOTIMPL does not match that,
    // so such a loop ends after one call and the counter rises by 1, not by the number of retries.
    HRESULT STDMETHODCALLTYPE DecoderBeginFrame(ID3D11VideoDecoder*,
                                                ID3D11VideoDecoderOutputView*,
                                                UINT,
                                                const void*) override {
        return unexpectedCall();
    }
    HRESULT STDMETHODCALLTYPE DecoderEndFrame(ID3D11VideoDecoder*) override { return unexpectedCall(); }
    // The UINT is the number of entries in the descriptor array. An override that records
    // submissions must copy the descriptors, because the array is the caller's and may be gone
    // after the call.
    HRESULT STDMETHODCALLTYPE SubmitDecoderBuffers(ID3D11VideoDecoder*,
                                                   UINT,
                                                   const D3D11_VIDEO_DECODER_BUFFER_DESC*) override {
        return unexpectedCall();
    }
    HRESULT STDMETHODCALLTYPE DecoderExtension(ID3D11VideoDecoder*, const D3D11_VIDEO_DECODER_EXTENSION*) override {
        return unexpectedCall();
    }
    // The request is dropped in silence: the void return keeps the caller from noticing, so later
    // steps run as if the rectangle had been set. This holds for the other void setters below as
    // well.
    void STDMETHODCALLTYPE VideoProcessorSetOutputTargetRect(ID3D11VideoProcessor*, WINBOOL, const RECT*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorSetOutputBackgroundColor(ID3D11VideoProcessor*,
                                                                  WINBOOL,
                                                                  const D3D11_VIDEO_COLOR*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorSetOutputColorSpace(ID3D11VideoProcessor*,
                                                             const D3D11_VIDEO_PROCESSOR_COLOR_SPACE*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorSetOutputAlphaFillMode(ID3D11VideoProcessor*,
                                                                D3D11_VIDEO_PROCESSOR_ALPHA_FILL_MODE,
                                                                UINT) override {
        ++unexpectedCalls;
    }
    // SIZE is passed by value here but through a pointer in the matching getter; an override has
    // to keep that difference to match the interface.
    void STDMETHODCALLTYPE VideoProcessorSetOutputConstriction(ID3D11VideoProcessor*, WINBOOL, SIZE) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorSetOutputStereoMode(ID3D11VideoProcessor*, WINBOOL) override {
        ++unexpectedCalls;
    }
    // Returns an HRESULT where the neighbouring output setters return nothing, so this stub can
    // report failure and goes through unexpectedCall(). The data pointer's meaning depends on the
    // GUID, so an override has to check the GUID and size before reading it.
    HRESULT STDMETHODCALLTYPE VideoProcessorSetOutputExtension(ID3D11VideoProcessor*,
                                                               const GUID*,
                                                               UINT,
                                                               void*) override {
        return unexpectedCall();
    }
    // Leaves both outputs as the caller had them. With void as return type nothing warns the
    // caller, so a double whose client reads settings back must override the getter and keep the
    // values from the setter.
    void STDMETHODCALLTYPE VideoProcessorGetOutputTargetRect(ID3D11VideoProcessor*, WINBOOL*, RECT*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorGetOutputBackgroundColor(ID3D11VideoProcessor*,
                                                                  WINBOOL*,
                                                                  D3D11_VIDEO_COLOR*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorGetOutputColorSpace(ID3D11VideoProcessor*,
                                                             D3D11_VIDEO_PROCESSOR_COLOR_SPACE*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorGetOutputAlphaFillMode(ID3D11VideoProcessor*,
                                                                D3D11_VIDEO_PROCESSOR_ALPHA_FILL_MODE*,
                                                                UINT*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorGetOutputConstriction(ID3D11VideoProcessor*, WINBOOL*, SIZE*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorGetOutputStereoMode(ID3D11VideoProcessor*, WINBOOL*) override {
        ++unexpectedCalls;
    }
    HRESULT STDMETHODCALLTYPE VideoProcessorGetOutputExtension(ID3D11VideoProcessor*,
                                                               const GUID*,
                                                               UINT,
                                                               void*) override {
        return unexpectedCall();
    }
    // In this and the other stream methods the UINT after the processor is the stream index. A
    // double that records settings has to store them per stream, or a second stream overwrites the
    // first.
    void STDMETHODCALLTYPE VideoProcessorSetStreamFrameFormat(ID3D11VideoProcessor*,
                                                              UINT,
                                                              D3D11_VIDEO_FRAME_FORMAT) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorSetStreamColorSpace(ID3D11VideoProcessor*,
                                                             UINT,
                                                             const D3D11_VIDEO_PROCESSOR_COLOR_SPACE*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorSetStreamOutputRate(ID3D11VideoProcessor*,
                                                             UINT,
                                                             D3D11_VIDEO_PROCESSOR_OUTPUT_RATE,
                                                             WINBOOL,
                                                             const DXGI_RATIONAL*) override {
        ++unexpectedCalls;
    }
    // The WINBOOL switches the rectangle on or off; when it is FALSE the pointer may be null, so a
    // recording override must look at the flag before it reads the rectangle.
    void STDMETHODCALLTYPE VideoProcessorSetStreamSourceRect(ID3D11VideoProcessor*,
                                                             UINT,
                                                             WINBOOL,
                                                             const RECT*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorSetStreamDestRect(ID3D11VideoProcessor*, UINT, WINBOOL, const RECT*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorSetStreamAlpha(ID3D11VideoProcessor*, UINT, WINBOOL, float) override {
        ++unexpectedCalls;
    }
    // Two UINTs stand side by side: first the stream index, then the number of palette entries in
    // the array. Swapping their names in an override would compile and mix them up.
    void STDMETHODCALLTYPE VideoProcessorSetStreamPalette(ID3D11VideoProcessor*, UINT, UINT, const UINT*) override {
        ++unexpectedCalls;
    }
    // The two ratios are the source's and then the destination's, both with the same type, and
    // they are needed only when the flag is TRUE.
    void STDMETHODCALLTYPE VideoProcessorSetStreamPixelAspectRatio(ID3D11VideoProcessor*,
                                                                   UINT,
                                                                   WINBOOL,
                                                                   const DXGI_RATIONAL*,
                                                                   const DXGI_RATIONAL*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorSetStreamLumaKey(ID3D11VideoProcessor*, UINT, WINBOOL, float, float) override {
        ++unexpectedCalls;
    }
    // The three WINBOOLs and the final int convert into each other without complaint from the
    // compiler, so an override that names the parameters has to follow the interface's order
    // exactly.
    void STDMETHODCALLTYPE VideoProcessorSetStreamStereoFormat(ID3D11VideoProcessor*,
                                                               UINT,
                                                               WINBOOL,
                                                               D3D11_VIDEO_PROCESSOR_STEREO_FORMAT,
                                                               WINBOOL,
                                                               WINBOOL,
                                                               D3D11_VIDEO_PROCESSOR_STEREO_FLIP_MODE,
                                                               int) override {
        ++unexpectedCalls;
    }
    // Code that wants the driver to leave its pixels unchanged calls this with FALSE. A test of
    // such code needs an override, or the call shows up as unexpected.
    void STDMETHODCALLTYPE VideoProcessorSetStreamAutoProcessingMode(ID3D11VideoProcessor*, UINT, WINBOOL) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE
    VideoProcessorSetStreamFilter(ID3D11VideoProcessor*, UINT, D3D11_VIDEO_PROCESSOR_FILTER, WINBOOL, int) override {
        ++unexpectedCalls;
    }
    // Like the output extension, this reports through an HRESULT, so the caller can tell that the
    // setting did not take, which the void setters around it cannot show.
    HRESULT STDMETHODCALLTYPE
    VideoProcessorSetStreamExtension(ID3D11VideoProcessor*, UINT, const GUID*, UINT, void*) override {
        return unexpectedCall();
    }
    // From here the stream getters mirror the setters. They write nothing, so the caller's enum,
    // rectangle or number keeps its earlier value.
    void STDMETHODCALLTYPE VideoProcessorGetStreamFrameFormat(ID3D11VideoProcessor*,
                                                              UINT,
                                                              D3D11_VIDEO_FRAME_FORMAT*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorGetStreamColorSpace(ID3D11VideoProcessor*,
                                                             UINT,
                                                             D3D11_VIDEO_PROCESSOR_COLOR_SPACE*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorGetStreamOutputRate(ID3D11VideoProcessor*,
                                                             UINT,
                                                             D3D11_VIDEO_PROCESSOR_OUTPUT_RATE*,
                                                             WINBOOL*,
                                                             DXGI_RATIONAL*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorGetStreamSourceRect(ID3D11VideoProcessor*, UINT, WINBOOL*, RECT*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorGetStreamDestRect(ID3D11VideoProcessor*, UINT, WINBOOL*, RECT*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorGetStreamAlpha(ID3D11VideoProcessor*, UINT, WINBOOL*, float*) override {
        ++unexpectedCalls;
    }
    // The count tells how many entries the caller's array can take; an override that fills the
    // palette must not write past it.
    void STDMETHODCALLTYPE VideoProcessorGetStreamPalette(ID3D11VideoProcessor*, UINT, UINT, UINT*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorGetStreamPixelAspectRatio(ID3D11VideoProcessor*,
                                                                   UINT,
                                                                   WINBOOL*,
                                                                   DXGI_RATIONAL*,
                                                                   DXGI_RATIONAL*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE
    VideoProcessorGetStreamLumaKey(ID3D11VideoProcessor*, UINT, WINBOOL*, float*, float*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorGetStreamStereoFormat(ID3D11VideoProcessor*,
                                                               UINT,
                                                               WINBOOL*,
                                                               D3D11_VIDEO_PROCESSOR_STEREO_FORMAT*,
                                                               WINBOOL*,
                                                               WINBOOL*,
                                                               D3D11_VIDEO_PROCESSOR_STEREO_FLIP_MODE*,
                                                               int*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE VideoProcessorGetStreamAutoProcessingMode(ID3D11VideoProcessor*, UINT, WINBOOL*) override {
        ++unexpectedCalls;
    }
    void STDMETHODCALLTYPE
    VideoProcessorGetStreamFilter(ID3D11VideoProcessor*, UINT, D3D11_VIDEO_PROCESSOR_FILTER, WINBOOL*, int*) override {
        ++unexpectedCalls;
    }
    // Counts once and fails. The buffer behind the untyped pointer is left unwritten, so the
    // caller has to go by the HRESULT.
    HRESULT STDMETHODCALLTYPE
    VideoProcessorGetStreamExtension(ID3D11VideoProcessor*, UINT, const GUID*, UINT, void*) override {
        return unexpectedCall();
    }
    // The step that uses the settings above. If a test overrides just this method and the client
    // makes two setter calls before it, unexpectedCalls ends at 2 though the blit itself was
    // answered. The second UINT is the number of entries in the stream array.
    HRESULT STDMETHODCALLTYPE VideoProcessorBlt(ID3D11VideoProcessor*,
                                                ID3D11VideoProcessorOutputView*,
                                                UINT,
                                                UINT,
                                                const D3D11_VIDEO_PROCESSOR_STREAM*) override {
        return unexpectedCall();
    }
    HRESULT STDMETHODCALLTYPE NegotiateCryptoSessionKeyExchange(ID3D11CryptoSession*, UINT, void*) override {
        return unexpectedCall();
    }
    // Copies nothing and returns void, so the destination texture keeps its old contents and the
    // caller cannot tell. Only the counter shows that the call came.
    void STDMETHODCALLTYPE
    EncryptionBlt(ID3D11CryptoSession*, ID3D11Texture2D*, ID3D11Texture2D*, UINT, void*) override {
        ++unexpectedCalls;
    }
    // Has the same silent outcome as EncryptionBlt. The two UINTs are sizes of the untyped buffers
    // that follow them, not flags, which matters to an override that reads those buffers.
    void STDMETHODCALLTYPE DecryptionBlt(ID3D11CryptoSession*,
                                         ID3D11Texture2D*,
                                         ID3D11Texture2D*,
                                         D3D11_ENCRYPTED_BLOCK_INFO*,
                                         UINT,
                                         const void*,
                                         UINT,
                                         void*) override {
        ++unexpectedCalls;
    }
    // Writes no random number into the caller's buffer. As this is a void method, a client that
    // went on to use the buffer would work with its earlier contents.
    void STDMETHODCALLTYPE StartSessionKeyRefresh(ID3D11CryptoSession*, UINT, void*) override { ++unexpectedCalls; }
    void STDMETHODCALLTYPE FinishSessionKeyRefresh(ID3D11CryptoSession*) override { ++unexpectedCalls; }
    HRESULT STDMETHODCALLTYPE GetEncryptionBltKey(ID3D11CryptoSession*, UINT, void*) override {
        return unexpectedCall();
    }
    HRESULT STDMETHODCALLTYPE NegotiateAuthenticatedChannelKeyExchange(ID3D11AuthenticatedChannel*,
                                                                       UINT,
                                                                       void*) override {
        return unexpectedCall();
    }
    // Holds two size and buffer pairs: first the input, which is const, then the output. The
    // output stays unwritten here, so the HRESULT is what tells the caller to stop.
    HRESULT STDMETHODCALLTYPE
    QueryAuthenticatedChannel(ID3D11AuthenticatedChannel*, UINT, const void*, UINT, void*) override {
        return unexpectedCall();
    }
    HRESULT STDMETHODCALLTYPE ConfigureAuthenticatedChannel(ID3D11AuthenticatedChannel*,
                                                            UINT,
                                                            const void*,
                                                            D3D11_AUTHENTICATED_CONFIGURE_OUTPUT*) override {
        return unexpectedCall();
    }
    // Comes after the authenticated channel methods rather than with the other stream setters
    // because the list follows the header's order. The order in the class has no effect on the
    // vtable, whose slots the interface fixes.
    void STDMETHODCALLTYPE VideoProcessorSetStreamRotation(ID3D11VideoProcessor*,
                                                           UINT,
                                                           WINBOOL,
                                                           D3D11_VIDEO_PROCESSOR_ROTATION) override {
        ++unexpectedCalls;
    }
    // Leaves the flag and the rotation as they were, so a client that saves and restores the
    // rotation around a blit would restore its own starting values.
    void STDMETHODCALLTYPE VideoProcessorGetStreamRotation(ID3D11VideoProcessor*,
                                                           UINT,
                                                           WINBOOL*,
                                                           D3D11_VIDEO_PROCESSOR_ROTATION*) override {
        ++unexpectedCalls;
    }

  protected:
    // Counts the call and answers E_NOTIMPL: the answer of every stub that returns an HRESULT.
    HRESULT unexpectedCall() {
        // Does not serve the void stubs, which raise the counter themselves and have no use for a
        // result. A change to how calls are counted, such as logging them, therefore has to be
        // made in those stubs too.
        ++unexpectedCalls;
        // One failure code for the HRESULT stubs lets a test tell a stubbed method from an error
        // that an override scripted, as long as the overrides use other codes.
        return E_NOTIMPL;
    }
};
