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
// The method lists follow mingw-w64's d3d11.h, from which this file's forwarding was written.

class ForwardingDevice : public ID3D11Device {
  public:
    explicit ForwardingDevice(Microsoft::WRL::ComPtr<ID3D11Device> real) : real_(std::move(real)) {}
    virtual ~ForwardingDevice() = default;
    ID3D11Device* real() const { return real_.Get(); }

    HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* pDesc,
                                           const D3D11_SUBRESOURCE_DATA* pInitialData,
                                           ID3D11Buffer** ppBuffer) override;
    HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC* pDesc,
                                              const D3D11_SUBRESOURCE_DATA* pInitialData,
                                              ID3D11Texture1D** ppTexture1D) override;
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                              const D3D11_SUBRESOURCE_DATA* pInitialData,
                                              ID3D11Texture2D** ppTexture2D) override;
    HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* pDesc,
                                              const D3D11_SUBRESOURCE_DATA* pInitialData,
                                              ID3D11Texture3D** ppTexture3D) override;
    HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* pResource,
                                                       const D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc,
                                                       ID3D11ShaderResourceView** ppSRView) override;
    HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D11Resource* pResource,
                                                        const D3D11_UNORDERED_ACCESS_VIEW_DESC* pDesc,
                                                        ID3D11UnorderedAccessView** ppUAView) override;
    HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* pResource,
                                                     const D3D11_RENDER_TARGET_VIEW_DESC* pDesc,
                                                     ID3D11RenderTargetView** ppRTView) override;
    HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource* pResource,
                                                     const D3D11_DEPTH_STENCIL_VIEW_DESC* pDesc,
                                                     ID3D11DepthStencilView** ppDepthStencilView) override;
    HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* pInputElementDescs,
                                                UINT NumElements,
                                                const void* pShaderBytecodeWithInputSignature,
                                                SIZE_T BytecodeLength,
                                                ID3D11InputLayout** ppInputLayout) override;
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* pShaderBytecode,
                                                 SIZE_T BytecodeLength,
                                                 ID3D11ClassLinkage* pClassLinkage,
                                                 ID3D11VertexShader** ppVertexShader) override;
    HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void* pShaderBytecode,
                                                   SIZE_T BytecodeLength,
                                                   ID3D11ClassLinkage* pClassLinkage,
                                                   ID3D11GeometryShader** ppGeometryShader) override;
    HRESULT STDMETHODCALLTYPE CreateGeometryShaderWithStreamOutput(const void* pShaderBytecode,
                                                                   SIZE_T BytecodeLength,
                                                                   const D3D11_SO_DECLARATION_ENTRY* pSODeclaration,
                                                                   UINT NumEntries,
                                                                   const UINT* pBufferStrides,
                                                                   UINT NumStrides,
                                                                   UINT RasterizedStream,
                                                                   ID3D11ClassLinkage* pClassLinkage,
                                                                   ID3D11GeometryShader** ppGeometryShader) override;
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* pShaderBytecode,
                                                SIZE_T BytecodeLength,
                                                ID3D11ClassLinkage* pClassLinkage,
                                                ID3D11PixelShader** ppPixelShader) override;
    HRESULT STDMETHODCALLTYPE CreateHullShader(const void* pShaderBytecode,
                                               SIZE_T BytecodeLength,
                                               ID3D11ClassLinkage* pClassLinkage,
                                               ID3D11HullShader** ppHullShader) override;
    HRESULT STDMETHODCALLTYPE CreateDomainShader(const void* pShaderBytecode,
                                                 SIZE_T BytecodeLength,
                                                 ID3D11ClassLinkage* pClassLinkage,
                                                 ID3D11DomainShader** ppDomainShader) override;
    HRESULT STDMETHODCALLTYPE CreateComputeShader(const void* pShaderBytecode,
                                                  SIZE_T BytecodeLength,
                                                  ID3D11ClassLinkage* pClassLinkage,
                                                  ID3D11ComputeShader** ppComputeShader) override;
    HRESULT STDMETHODCALLTYPE CreateClassLinkage(ID3D11ClassLinkage** ppLinkage) override;
    HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* pBlendStateDesc,
                                               ID3D11BlendState** ppBlendState) override;
    HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* pDepthStencilDesc,
                                                      ID3D11DepthStencilState** ppDepthStencilState) override;
    HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC* pRasterizerDesc,
                                                    ID3D11RasterizerState** ppRasterizerState) override;
    HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC* pSamplerDesc,
                                                 ID3D11SamplerState** ppSamplerState) override;
    HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* pQueryDesc, ID3D11Query** ppQuery) override;
    HRESULT STDMETHODCALLTYPE CreatePredicate(const D3D11_QUERY_DESC* pPredicateDesc,
                                              ID3D11Predicate** ppPredicate) override;
    HRESULT STDMETHODCALLTYPE CreateCounter(const D3D11_COUNTER_DESC* pCounterDesc, ID3D11Counter** ppCounter) override;
    HRESULT STDMETHODCALLTYPE CreateDeferredContext(UINT ContextFlags,
                                                    ID3D11DeviceContext** ppDeferredContext) override;
    HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE hResource,
                                                 REFIID ReturnedInterface,
                                                 void** ppResource) override;
    HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT Format, UINT* pFormatSupport) override;
    HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT Format,
                                                            UINT SampleCount,
                                                            UINT* pNumQualityLevels) override;
    void STDMETHODCALLTYPE CheckCounterInfo(D3D11_COUNTER_INFO* pCounterInfo) override;
    HRESULT STDMETHODCALLTYPE CheckCounter(const D3D11_COUNTER_DESC* pDesc,
                                           D3D11_COUNTER_TYPE* pType,
                                           UINT* pActiveCounters,
                                           LPSTR szName,
                                           UINT* pNameLength,
                                           LPSTR szUnits,
                                           UINT* pUnitsLength,
                                           LPSTR szDescription,
                                           UINT* pDescriptionLength) override;
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D11_FEATURE Feature,
                                                  void* pFeatureSupportData,
                                                  UINT FeatureSupportDataSize) override;
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) override;
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) override;
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) override;
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override;
    UINT STDMETHODCALLTYPE GetCreationFlags() override;
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override;
    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) override;
    HRESULT STDMETHODCALLTYPE SetExceptionMode(UINT RaiseFlags) override;
    UINT STDMETHODCALLTYPE GetExceptionMode() override;

  protected:
    Microsoft::WRL::ComPtr<ID3D11Device> real_;
};

class ForwardingContext : public ID3D11DeviceContext {
  public:
    explicit ForwardingContext(Microsoft::WRL::ComPtr<ID3D11DeviceContext> real) : real_(std::move(real)) {}
    virtual ~ForwardingContext() = default;
    ID3D11DeviceContext* real() const { return real_.Get(); }

    void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) override;
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) override;
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) override;
    void STDMETHODCALLTYPE VSSetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override;
    void STDMETHODCALLTYPE PSSetShaderResources(UINT StartSlot,
                                                UINT NumViews,
                                                ID3D11ShaderResourceView* const* ppShaderResourceViews) override;
    void STDMETHODCALLTYPE PSSetShader(ID3D11PixelShader* pPixelShader,
                                       ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override;
    void STDMETHODCALLTYPE PSSetSamplers(UINT StartSlot,
                                         UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override;
    void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader* pVertexShader,
                                       ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override;
    void STDMETHODCALLTYPE DrawIndexed(UINT IndexCount, UINT StartIndexLocation, INT BaseVertexLocation) override;
    void STDMETHODCALLTYPE Draw(UINT VertexCount, UINT StartVertexLocation) override;
    HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* pResource,
                                  UINT Subresource,
                                  D3D11_MAP MapType,
                                  UINT MapFlags,
                                  D3D11_MAPPED_SUBRESOURCE* pMappedResource) override;
    void STDMETHODCALLTYPE Unmap(ID3D11Resource* pResource, UINT Subresource) override;
    void STDMETHODCALLTYPE PSSetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override;
    void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout* pInputLayout) override;
    void STDMETHODCALLTYPE IASetVertexBuffers(UINT StartSlot,
                                              UINT NumBuffers,
                                              ID3D11Buffer* const* ppVertexBuffers,
                                              const UINT* pStrides,
                                              const UINT* pOffsets) override;
    void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11Buffer* pIndexBuffer, DXGI_FORMAT Format, UINT Offset) override;
    void STDMETHODCALLTYPE DrawIndexedInstanced(UINT IndexCountPerInstance,
                                                UINT InstanceCount,
                                                UINT StartIndexLocation,
                                                INT BaseVertexLocation,
                                                UINT StartInstanceLocation) override;
    void STDMETHODCALLTYPE DrawInstanced(UINT VertexCountPerInstance,
                                         UINT InstanceCount,
                                         UINT StartVertexLocation,
                                         UINT StartInstanceLocation) override;
    void STDMETHODCALLTYPE GSSetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override;
    void STDMETHODCALLTYPE GSSetShader(ID3D11GeometryShader* pShader,
                                       ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override;
    void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY Topology) override;
    void STDMETHODCALLTYPE VSSetShaderResources(UINT StartSlot,
                                                UINT NumViews,
                                                ID3D11ShaderResourceView* const* ppShaderResourceViews) override;
    void STDMETHODCALLTYPE VSSetSamplers(UINT StartSlot,
                                         UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override;
    void STDMETHODCALLTYPE Begin(ID3D11Asynchronous* pAsync) override;
    void STDMETHODCALLTYPE End(ID3D11Asynchronous* pAsync) override;
    HRESULT STDMETHODCALLTYPE GetData(ID3D11Asynchronous* pAsync,
                                      void* pData,
                                      UINT DataSize,
                                      UINT GetDataFlags) override;
    void STDMETHODCALLTYPE SetPredication(ID3D11Predicate* pPredicate, WINBOOL PredicateValue) override;
    void STDMETHODCALLTYPE GSSetShaderResources(UINT StartSlot,
                                                UINT NumViews,
                                                ID3D11ShaderResourceView* const* ppShaderResourceViews) override;
    void STDMETHODCALLTYPE GSSetSamplers(UINT StartSlot,
                                         UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override;
    void STDMETHODCALLTYPE OMSetRenderTargets(UINT NumViews,
                                              ID3D11RenderTargetView* const* ppRenderTargetViews,
                                              ID3D11DepthStencilView* pDepthStencilView) override;
    void STDMETHODCALLTYPE
    OMSetRenderTargetsAndUnorderedAccessViews(UINT NumRTVs,
                                              ID3D11RenderTargetView* const* ppRenderTargetViews,
                                              ID3D11DepthStencilView* pDepthStencilView,
                                              UINT UAVStartSlot,
                                              UINT NumUAVs,
                                              ID3D11UnorderedAccessView* const* ppUnorderedAccessViews,
                                              const UINT* pUAVInitialCounts) override;
    void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState* pBlendState,
                                           const FLOAT BlendFactor[4],
                                           UINT SampleMask) override;
    void STDMETHODCALLTYPE OMSetDepthStencilState(ID3D11DepthStencilState* pDepthStencilState,
                                                  UINT StencilRef) override;
    void STDMETHODCALLTYPE SOSetTargets(UINT NumBuffers,
                                        ID3D11Buffer* const* ppSOTargets,
                                        const UINT* pOffsets) override;
    void STDMETHODCALLTYPE DrawAuto() override;
    void STDMETHODCALLTYPE DrawIndexedInstancedIndirect(ID3D11Buffer* pBufferForArgs,
                                                        UINT AlignedByteOffsetForArgs) override;
    void STDMETHODCALLTYPE DrawInstancedIndirect(ID3D11Buffer* pBufferForArgs, UINT AlignedByteOffsetForArgs) override;
    void STDMETHODCALLTYPE Dispatch(UINT ThreadGroupCountX, UINT ThreadGroupCountY, UINT ThreadGroupCountZ) override;
    void STDMETHODCALLTYPE DispatchIndirect(ID3D11Buffer* pBufferForArgs, UINT AlignedByteOffsetForArgs) override;
    void STDMETHODCALLTYPE RSSetState(ID3D11RasterizerState* pRasterizerState) override;
    void STDMETHODCALLTYPE RSSetViewports(UINT NumViewports, const D3D11_VIEWPORT* pViewports) override;
    void STDMETHODCALLTYPE RSSetScissorRects(UINT NumRects, const D3D11_RECT* pRects) override;
    void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* pDstResource,
                                                 UINT DstSubresource,
                                                 UINT DstX,
                                                 UINT DstY,
                                                 UINT DstZ,
                                                 ID3D11Resource* pSrcResource,
                                                 UINT SrcSubresource,
                                                 const D3D11_BOX* pSrcBox) override;
    void STDMETHODCALLTYPE CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) override;
    void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* pDstResource,
                                             UINT DstSubresource,
                                             const D3D11_BOX* pDstBox,
                                             const void* pSrcData,
                                             UINT SrcRowPitch,
                                             UINT SrcDepthPitch) override;
    void STDMETHODCALLTYPE CopyStructureCount(ID3D11Buffer* pDstBuffer,
                                              UINT DstAlignedByteOffset,
                                              ID3D11UnorderedAccessView* pSrcView) override;
    void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11RenderTargetView* pRenderTargetView,
                                                 const FLOAT ColorRGBA[4]) override;
    void STDMETHODCALLTYPE ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView* pUnorderedAccessView,
                                                        const UINT Values[4]) override;
    void STDMETHODCALLTYPE ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* pUnorderedAccessView,
                                                         const FLOAT Values[4]) override;
    void STDMETHODCALLTYPE ClearDepthStencilView(ID3D11DepthStencilView* pDepthStencilView,
                                                 UINT ClearFlags,
                                                 FLOAT Depth,
                                                 UINT8 Stencil) override;
    void STDMETHODCALLTYPE GenerateMips(ID3D11ShaderResourceView* pShaderResourceView) override;
    void STDMETHODCALLTYPE SetResourceMinLOD(ID3D11Resource* pResource, FLOAT MinLOD) override;
    FLOAT STDMETHODCALLTYPE GetResourceMinLOD(ID3D11Resource* pResource) override;
    void STDMETHODCALLTYPE ResolveSubresource(ID3D11Resource* pDstResource,
                                              UINT DstSubresource,
                                              ID3D11Resource* pSrcResource,
                                              UINT SrcSubresource,
                                              DXGI_FORMAT Format) override;
    void STDMETHODCALLTYPE ExecuteCommandList(ID3D11CommandList* pCommandList, WINBOOL RestoreContextState) override;
    void STDMETHODCALLTYPE HSSetShaderResources(UINT StartSlot,
                                                UINT NumViews,
                                                ID3D11ShaderResourceView* const* ppShaderResourceViews) override;
    void STDMETHODCALLTYPE HSSetShader(ID3D11HullShader* pHullShader,
                                       ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override;
    void STDMETHODCALLTYPE HSSetSamplers(UINT StartSlot,
                                         UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override;
    void STDMETHODCALLTYPE HSSetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override;
    void STDMETHODCALLTYPE DSSetShaderResources(UINT StartSlot,
                                                UINT NumViews,
                                                ID3D11ShaderResourceView* const* ppShaderResourceViews) override;
    void STDMETHODCALLTYPE DSSetShader(ID3D11DomainShader* pDomainShader,
                                       ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override;
    void STDMETHODCALLTYPE DSSetSamplers(UINT StartSlot,
                                         UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override;
    void STDMETHODCALLTYPE DSSetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override;
    void STDMETHODCALLTYPE CSSetShaderResources(UINT StartSlot,
                                                UINT NumViews,
                                                ID3D11ShaderResourceView* const* ppShaderResourceViews) override;
    void STDMETHODCALLTYPE CSSetUnorderedAccessViews(UINT StartSlot,
                                                     UINT NumUAVs,
                                                     ID3D11UnorderedAccessView* const* ppUnorderedAccessViews,
                                                     const UINT* pUAVInitialCounts) override;
    void STDMETHODCALLTYPE CSSetShader(ID3D11ComputeShader* pComputeShader,
                                       ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override;
    void STDMETHODCALLTYPE CSSetSamplers(UINT StartSlot,
                                         UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override;
    void STDMETHODCALLTYPE CSSetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override;
    void STDMETHODCALLTYPE VSGetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override;
    void STDMETHODCALLTYPE PSGetShaderResources(UINT StartSlot,
                                                UINT NumViews,
                                                ID3D11ShaderResourceView** ppShaderResourceViews) override;
    void STDMETHODCALLTYPE PSGetShader(ID3D11PixelShader** ppPixelShader,
                                       ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override;
    void STDMETHODCALLTYPE PSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override;
    void STDMETHODCALLTYPE VSGetShader(ID3D11VertexShader** ppVertexShader,
                                       ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override;
    void STDMETHODCALLTYPE PSGetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override;
    void STDMETHODCALLTYPE IAGetInputLayout(ID3D11InputLayout** ppInputLayout) override;
    void STDMETHODCALLTYPE IAGetVertexBuffers(UINT StartSlot,
                                              UINT NumBuffers,
                                              ID3D11Buffer** ppVertexBuffers,
                                              UINT* pStrides,
                                              UINT* pOffsets) override;
    void STDMETHODCALLTYPE IAGetIndexBuffer(ID3D11Buffer** pIndexBuffer, DXGI_FORMAT* Format, UINT* Offset) override;
    void STDMETHODCALLTYPE GSGetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override;
    void STDMETHODCALLTYPE GSGetShader(ID3D11GeometryShader** ppGeometryShader,
                                       ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override;
    void STDMETHODCALLTYPE IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* pTopology) override;
    void STDMETHODCALLTYPE VSGetShaderResources(UINT StartSlot,
                                                UINT NumViews,
                                                ID3D11ShaderResourceView** ppShaderResourceViews) override;
    void STDMETHODCALLTYPE VSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override;
    void STDMETHODCALLTYPE GetPredication(ID3D11Predicate** ppPredicate, WINBOOL* pPredicateValue) override;
    void STDMETHODCALLTYPE GSGetShaderResources(UINT StartSlot,
                                                UINT NumViews,
                                                ID3D11ShaderResourceView** ppShaderResourceViews) override;
    void STDMETHODCALLTYPE GSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override;
    void STDMETHODCALLTYPE OMGetRenderTargets(UINT NumViews,
                                              ID3D11RenderTargetView** ppRenderTargetViews,
                                              ID3D11DepthStencilView** ppDepthStencilView) override;
    void STDMETHODCALLTYPE
    OMGetRenderTargetsAndUnorderedAccessViews(UINT NumRTVs,
                                              ID3D11RenderTargetView** ppRenderTargetViews,
                                              ID3D11DepthStencilView** ppDepthStencilView,
                                              UINT UAVStartSlot,
                                              UINT NumUAVs,
                                              ID3D11UnorderedAccessView** ppUnorderedAccessViews) override;
    void STDMETHODCALLTYPE OMGetBlendState(ID3D11BlendState** ppBlendState,
                                           FLOAT BlendFactor[4],
                                           UINT* pSampleMask) override;
    void STDMETHODCALLTYPE OMGetDepthStencilState(ID3D11DepthStencilState** ppDepthStencilState,
                                                  UINT* pStencilRef) override;
    void STDMETHODCALLTYPE SOGetTargets(UINT NumBuffers, ID3D11Buffer** ppSOTargets) override;
    void STDMETHODCALLTYPE RSGetState(ID3D11RasterizerState** ppRasterizerState) override;
    void STDMETHODCALLTYPE RSGetViewports(UINT* pNumViewports, D3D11_VIEWPORT* pViewports) override;
    void STDMETHODCALLTYPE RSGetScissorRects(UINT* pNumRects, D3D11_RECT* pRects) override;
    void STDMETHODCALLTYPE HSGetShaderResources(UINT StartSlot,
                                                UINT NumViews,
                                                ID3D11ShaderResourceView** ppShaderResourceViews) override;
    void STDMETHODCALLTYPE HSGetShader(ID3D11HullShader** ppHullShader,
                                       ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override;
    void STDMETHODCALLTYPE HSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override;
    void STDMETHODCALLTYPE HSGetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override;
    void STDMETHODCALLTYPE DSGetShaderResources(UINT StartSlot,
                                                UINT NumViews,
                                                ID3D11ShaderResourceView** ppShaderResourceViews) override;
    void STDMETHODCALLTYPE DSGetShader(ID3D11DomainShader** ppDomainShader,
                                       ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override;
    void STDMETHODCALLTYPE DSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override;
    void STDMETHODCALLTYPE DSGetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override;
    void STDMETHODCALLTYPE CSGetShaderResources(UINT StartSlot,
                                                UINT NumViews,
                                                ID3D11ShaderResourceView** ppShaderResourceViews) override;
    void STDMETHODCALLTYPE CSGetUnorderedAccessViews(UINT StartSlot,
                                                     UINT NumUAVs,
                                                     ID3D11UnorderedAccessView** ppUnorderedAccessViews) override;
    void STDMETHODCALLTYPE CSGetShader(ID3D11ComputeShader** ppComputeShader,
                                       ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override;
    void STDMETHODCALLTYPE CSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override;
    void STDMETHODCALLTYPE CSGetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override;
    void STDMETHODCALLTYPE ClearState() override;
    void STDMETHODCALLTYPE Flush() override;
    D3D11_DEVICE_CONTEXT_TYPE STDMETHODCALLTYPE GetType() override;
    UINT STDMETHODCALLTYPE GetContextFlags() override;
    HRESULT STDMETHODCALLTYPE FinishCommandList(WINBOOL RestoreDeferredContextState,
                                                ID3D11CommandList** ppCommandList) override;

  protected:
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> real_;
};

class StubVideoDevice : public ID3D11VideoDevice {
  public:
    virtual ~StubVideoDevice() = default;
    int unexpectedCalls = 0;  // calls of methods that no derived double answers

    HRESULT STDMETHODCALLTYPE CreateVideoDecoder(const D3D11_VIDEO_DECODER_DESC* pVideoDesc,
                                                 const D3D11_VIDEO_DECODER_CONFIG* pConfig,
                                                 ID3D11VideoDecoder** ppDecoder) override;
    HRESULT STDMETHODCALLTYPE CreateVideoProcessor(ID3D11VideoProcessorEnumerator* pEnum,
                                                   UINT RateConversionIndex,
                                                   ID3D11VideoProcessor** ppVideoProcessor) override;
    HRESULT STDMETHODCALLTYPE CreateAuthenticatedChannel(D3D11_AUTHENTICATED_CHANNEL_TYPE ChannelType,
                                                         ID3D11AuthenticatedChannel** ppAuthenticatedChannel) override;
    HRESULT STDMETHODCALLTYPE CreateCryptoSession(const GUID* pCryptoType,
                                                  const GUID* pDecoderProfile,
                                                  const GUID* pKeyExchangeType,
                                                  ID3D11CryptoSession** ppCryptoSession) override;
    HRESULT STDMETHODCALLTYPE CreateVideoDecoderOutputView(ID3D11Resource* pResource,
                                                           const D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC* pDesc,
                                                           ID3D11VideoDecoderOutputView** ppVDOVView) override;
    HRESULT STDMETHODCALLTYPE CreateVideoProcessorInputView(ID3D11Resource* pResource,
                                                            ID3D11VideoProcessorEnumerator* pEnum,
                                                            const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* pDesc,
                                                            ID3D11VideoProcessorInputView** ppVPIView) override;
    HRESULT STDMETHODCALLTYPE CreateVideoProcessorOutputView(ID3D11Resource* pResource,
                                                             ID3D11VideoProcessorEnumerator* pEnum,
                                                             const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* pDesc,
                                                             ID3D11VideoProcessorOutputView** ppVPOView) override;
    HRESULT STDMETHODCALLTYPE CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* pDesc,
                                                             ID3D11VideoProcessorEnumerator** ppEnum) override;
    UINT STDMETHODCALLTYPE GetVideoDecoderProfileCount() override;
    HRESULT STDMETHODCALLTYPE GetVideoDecoderProfile(UINT Index, GUID* pDecoderProfile) override;
    HRESULT STDMETHODCALLTYPE CheckVideoDecoderFormat(const GUID* pDecoderProfile,
                                                      DXGI_FORMAT Format,
                                                      WINBOOL* pSupported) override;
    HRESULT STDMETHODCALLTYPE GetVideoDecoderConfigCount(const D3D11_VIDEO_DECODER_DESC* pDesc, UINT* pCount) override;
    HRESULT STDMETHODCALLTYPE GetVideoDecoderConfig(const D3D11_VIDEO_DECODER_DESC* pDesc,
                                                    UINT Index,
                                                    D3D11_VIDEO_DECODER_CONFIG* pConfig) override;
    HRESULT STDMETHODCALLTYPE GetContentProtectionCaps(const GUID* pCryptoType,
                                                       const GUID* pDecoderProfile,
                                                       D3D11_VIDEO_CONTENT_PROTECTION_CAPS* pCaps) override;
    HRESULT STDMETHODCALLTYPE CheckCryptoKeyExchange(const GUID* pCryptoType,
                                                     const GUID* pDecoderProfile,
                                                     UINT Index,
                                                     GUID* pKeyExchangeType) override;
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) override;
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) override;
};

class StubVideoContext : public ID3D11VideoContext {
  public:
    virtual ~StubVideoContext() = default;
    int unexpectedCalls = 0;  // calls of methods that no derived double answers

    void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) override;
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) override;
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) override;
    HRESULT STDMETHODCALLTYPE GetDecoderBuffer(ID3D11VideoDecoder* decoder,
                                               D3D11_VIDEO_DECODER_BUFFER_TYPE type,
                                               UINT* buffer_size,
                                               void** buffer) override;
    HRESULT STDMETHODCALLTYPE ReleaseDecoderBuffer(ID3D11VideoDecoder* decoder,
                                                   D3D11_VIDEO_DECODER_BUFFER_TYPE type) override;
    HRESULT STDMETHODCALLTYPE DecoderBeginFrame(ID3D11VideoDecoder* decoder,
                                                ID3D11VideoDecoderOutputView* view,
                                                UINT key_size,
                                                const void* key) override;
    HRESULT STDMETHODCALLTYPE DecoderEndFrame(ID3D11VideoDecoder* decoder) override;
    HRESULT STDMETHODCALLTYPE SubmitDecoderBuffers(ID3D11VideoDecoder* decoder,
                                                   UINT buffers_count,
                                                   const D3D11_VIDEO_DECODER_BUFFER_DESC* buffer_desc) override;
    HRESULT STDMETHODCALLTYPE DecoderExtension(ID3D11VideoDecoder* decoder,
                                               const D3D11_VIDEO_DECODER_EXTENSION* extension) override;
    void STDMETHODCALLTYPE VideoProcessorSetOutputTargetRect(ID3D11VideoProcessor* processor,
                                                             WINBOOL enable,
                                                             const RECT* rect) override;
    void STDMETHODCALLTYPE VideoProcessorSetOutputBackgroundColor(ID3D11VideoProcessor* processor,
                                                                  WINBOOL y_cb_cr,
                                                                  const D3D11_VIDEO_COLOR* color) override;
    void STDMETHODCALLTYPE
    VideoProcessorSetOutputColorSpace(ID3D11VideoProcessor* processor,
                                      const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* color_space) override;
    void STDMETHODCALLTYPE VideoProcessorSetOutputAlphaFillMode(ID3D11VideoProcessor* processor,
                                                                D3D11_VIDEO_PROCESSOR_ALPHA_FILL_MODE alpha_fill_mode,
                                                                UINT stream_idx) override;
    void STDMETHODCALLTYPE VideoProcessorSetOutputConstriction(ID3D11VideoProcessor* processor,
                                                               WINBOOL enable,
                                                               SIZE size) override;
    void STDMETHODCALLTYPE VideoProcessorSetOutputStereoMode(ID3D11VideoProcessor* processor, WINBOOL enable) override;
    HRESULT STDMETHODCALLTYPE VideoProcessorSetOutputExtension(ID3D11VideoProcessor* processor,
                                                               const GUID* guid,
                                                               UINT data_size,
                                                               void* data) override;
    void STDMETHODCALLTYPE VideoProcessorGetOutputTargetRect(ID3D11VideoProcessor* processor,
                                                             WINBOOL* enabled,
                                                             RECT* rect) override;
    void STDMETHODCALLTYPE VideoProcessorGetOutputBackgroundColor(ID3D11VideoProcessor* processor,
                                                                  WINBOOL* y_cb_cr,
                                                                  D3D11_VIDEO_COLOR* color) override;
    void STDMETHODCALLTYPE VideoProcessorGetOutputColorSpace(ID3D11VideoProcessor* processor,
                                                             D3D11_VIDEO_PROCESSOR_COLOR_SPACE* color_space) override;
    void STDMETHODCALLTYPE VideoProcessorGetOutputAlphaFillMode(ID3D11VideoProcessor* processor,
                                                                D3D11_VIDEO_PROCESSOR_ALPHA_FILL_MODE* alpha_fill_mode,
                                                                UINT* stream_idx) override;
    void STDMETHODCALLTYPE VideoProcessorGetOutputConstriction(ID3D11VideoProcessor* processor,
                                                               WINBOOL* enabled,
                                                               SIZE* size) override;
    void STDMETHODCALLTYPE VideoProcessorGetOutputStereoMode(ID3D11VideoProcessor* processor,
                                                             WINBOOL* enabled) override;
    HRESULT STDMETHODCALLTYPE VideoProcessorGetOutputExtension(ID3D11VideoProcessor* processor,
                                                               const GUID* guid,
                                                               UINT data_size,
                                                               void* data) override;
    void STDMETHODCALLTYPE VideoProcessorSetStreamFrameFormat(ID3D11VideoProcessor* processor,
                                                              UINT stream_idx,
                                                              D3D11_VIDEO_FRAME_FORMAT format) override;
    void STDMETHODCALLTYPE
    VideoProcessorSetStreamColorSpace(ID3D11VideoProcessor* processor,
                                      UINT stream_idx,
                                      const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* color_space) override;
    void STDMETHODCALLTYPE VideoProcessorSetStreamOutputRate(ID3D11VideoProcessor* processor,
                                                             UINT stream_idx,
                                                             D3D11_VIDEO_PROCESSOR_OUTPUT_RATE rate,
                                                             WINBOOL repeat,
                                                             const DXGI_RATIONAL* custom_rate) override;
    void STDMETHODCALLTYPE VideoProcessorSetStreamSourceRect(ID3D11VideoProcessor* processor,
                                                             UINT stream_idx,
                                                             WINBOOL enable,
                                                             const RECT* rect) override;
    void STDMETHODCALLTYPE VideoProcessorSetStreamDestRect(ID3D11VideoProcessor* processor,
                                                           UINT stream_idx,
                                                           WINBOOL enable,
                                                           const RECT* rect) override;
    void STDMETHODCALLTYPE VideoProcessorSetStreamAlpha(ID3D11VideoProcessor* processor,
                                                        UINT stream_idx,
                                                        WINBOOL enable,
                                                        float alpha) override;
    void STDMETHODCALLTYPE VideoProcessorSetStreamPalette(ID3D11VideoProcessor* processor,
                                                          UINT stream_idx,
                                                          UINT entry_count,
                                                          const UINT* entries) override;
    void STDMETHODCALLTYPE VideoProcessorSetStreamPixelAspectRatio(ID3D11VideoProcessor* processor,
                                                                   UINT stream_idx,
                                                                   WINBOOL enable,
                                                                   const DXGI_RATIONAL* src_aspect_ratio,
                                                                   const DXGI_RATIONAL* dst_aspect_ratio) override;
    void STDMETHODCALLTYPE VideoProcessorSetStreamLumaKey(ID3D11VideoProcessor* processor,
                                                          UINT stream_idx,
                                                          WINBOOL enable,
                                                          float lower,
                                                          float upper) override;
    void STDMETHODCALLTYPE VideoProcessorSetStreamStereoFormat(ID3D11VideoProcessor* processor,
                                                               UINT stream_idx,
                                                               WINBOOL enable,
                                                               D3D11_VIDEO_PROCESSOR_STEREO_FORMAT format,
                                                               WINBOOL left_view_frame0,
                                                               WINBOOL base_view_frame0,
                                                               D3D11_VIDEO_PROCESSOR_STEREO_FLIP_MODE flip_mode,
                                                               int mono_offset) override;
    void STDMETHODCALLTYPE VideoProcessorSetStreamAutoProcessingMode(ID3D11VideoProcessor* processor,
                                                                     UINT stream_idx,
                                                                     WINBOOL enable) override;
    void STDMETHODCALLTYPE VideoProcessorSetStreamFilter(ID3D11VideoProcessor* processor,
                                                         UINT stream_idx,
                                                         D3D11_VIDEO_PROCESSOR_FILTER filter,
                                                         WINBOOL enable,
                                                         int level) override;
    HRESULT STDMETHODCALLTYPE VideoProcessorSetStreamExtension(ID3D11VideoProcessor* processor,
                                                               UINT stream_idx,
                                                               const GUID* guid,
                                                               UINT data_size,
                                                               void* data) override;
    void STDMETHODCALLTYPE VideoProcessorGetStreamFrameFormat(ID3D11VideoProcessor* processor,
                                                              UINT stream_idx,
                                                              D3D11_VIDEO_FRAME_FORMAT* format) override;
    void STDMETHODCALLTYPE VideoProcessorGetStreamColorSpace(ID3D11VideoProcessor* processor,
                                                             UINT stream_idx,
                                                             D3D11_VIDEO_PROCESSOR_COLOR_SPACE* color_space) override;
    void STDMETHODCALLTYPE VideoProcessorGetStreamOutputRate(ID3D11VideoProcessor* processor,
                                                             UINT stream_idx,
                                                             D3D11_VIDEO_PROCESSOR_OUTPUT_RATE* rate,
                                                             WINBOOL* repeat,
                                                             DXGI_RATIONAL* custom_rate) override;
    void STDMETHODCALLTYPE VideoProcessorGetStreamSourceRect(ID3D11VideoProcessor* processor,
                                                             UINT stream_idx,
                                                             WINBOOL* enabled,
                                                             RECT* rect) override;
    void STDMETHODCALLTYPE VideoProcessorGetStreamDestRect(ID3D11VideoProcessor* processor,
                                                           UINT stream_idx,
                                                           WINBOOL* enabled,
                                                           RECT* rect) override;
    void STDMETHODCALLTYPE VideoProcessorGetStreamAlpha(ID3D11VideoProcessor* processor,
                                                        UINT stream_idx,
                                                        WINBOOL* enabled,
                                                        float* alpha) override;
    void STDMETHODCALLTYPE VideoProcessorGetStreamPalette(ID3D11VideoProcessor* processor,
                                                          UINT stream_idx,
                                                          UINT entry_count,
                                                          UINT* entries) override;
    void STDMETHODCALLTYPE VideoProcessorGetStreamPixelAspectRatio(ID3D11VideoProcessor* processor,
                                                                   UINT stream_idx,
                                                                   WINBOOL* enabled,
                                                                   DXGI_RATIONAL* src_aspect_ratio,
                                                                   DXGI_RATIONAL* dst_aspect_ratio) override;
    void STDMETHODCALLTYPE VideoProcessorGetStreamLumaKey(ID3D11VideoProcessor* processor,
                                                          UINT stream_idx,
                                                          WINBOOL* enabled,
                                                          float* lower,
                                                          float* upper) override;
    void STDMETHODCALLTYPE VideoProcessorGetStreamStereoFormat(ID3D11VideoProcessor* processor,
                                                               UINT stream_idx,
                                                               WINBOOL* enabled,
                                                               D3D11_VIDEO_PROCESSOR_STEREO_FORMAT* format,
                                                               WINBOOL* left_view_frame0,
                                                               WINBOOL* base_view_frame0,
                                                               D3D11_VIDEO_PROCESSOR_STEREO_FLIP_MODE* flip_mode,
                                                               int* mono_offset) override;
    void STDMETHODCALLTYPE VideoProcessorGetStreamAutoProcessingMode(ID3D11VideoProcessor* processor,
                                                                     UINT stream_idx,
                                                                     WINBOOL* enabled) override;
    void STDMETHODCALLTYPE VideoProcessorGetStreamFilter(ID3D11VideoProcessor* processor,
                                                         UINT stream_idx,
                                                         D3D11_VIDEO_PROCESSOR_FILTER filter,
                                                         WINBOOL* enabled,
                                                         int* level) override;
    HRESULT STDMETHODCALLTYPE VideoProcessorGetStreamExtension(ID3D11VideoProcessor* processor,
                                                               UINT stream_idx,
                                                               const GUID* guid,
                                                               UINT data_size,
                                                               void* data) override;
    HRESULT STDMETHODCALLTYPE VideoProcessorBlt(ID3D11VideoProcessor* processor,
                                                ID3D11VideoProcessorOutputView* view,
                                                UINT frame_idx,
                                                UINT stream_count,
                                                const D3D11_VIDEO_PROCESSOR_STREAM* streams) override;
    HRESULT STDMETHODCALLTYPE NegotiateCryptoSessionKeyExchange(ID3D11CryptoSession* session,
                                                                UINT data_size,
                                                                void* data) override;
    void STDMETHODCALLTYPE EncryptionBlt(ID3D11CryptoSession* session,
                                         ID3D11Texture2D* src_surface,
                                         ID3D11Texture2D* dst_surface,
                                         UINT iv_size,
                                         void* iv) override;
    void STDMETHODCALLTYPE DecryptionBlt(ID3D11CryptoSession* session,
                                         ID3D11Texture2D* src_surface,
                                         ID3D11Texture2D* dst_surface,
                                         D3D11_ENCRYPTED_BLOCK_INFO* block_info,
                                         UINT key_size,
                                         const void* key,
                                         UINT iv_size,
                                         void* iv) override;
    void STDMETHODCALLTYPE StartSessionKeyRefresh(ID3D11CryptoSession* session,
                                                  UINT random_number_size,
                                                  void* random_number) override;
    void STDMETHODCALLTYPE FinishSessionKeyRefresh(ID3D11CryptoSession* session) override;
    HRESULT STDMETHODCALLTYPE GetEncryptionBltKey(ID3D11CryptoSession* session, UINT key_size, void* key) override;
    HRESULT STDMETHODCALLTYPE NegotiateAuthenticatedChannelKeyExchange(ID3D11AuthenticatedChannel* channel,
                                                                       UINT data_size,
                                                                       void* data) override;
    HRESULT STDMETHODCALLTYPE QueryAuthenticatedChannel(ID3D11AuthenticatedChannel* channel,
                                                        UINT input_size,
                                                        const void* input,
                                                        UINT output_size,
                                                        void* output) override;
    HRESULT STDMETHODCALLTYPE ConfigureAuthenticatedChannel(ID3D11AuthenticatedChannel* channel,
                                                            UINT input_size,
                                                            const void* input,
                                                            D3D11_AUTHENTICATED_CONFIGURE_OUTPUT* output) override;
    void STDMETHODCALLTYPE VideoProcessorSetStreamRotation(ID3D11VideoProcessor* processor,
                                                           UINT stream_idx,
                                                           WINBOOL enable,
                                                           D3D11_VIDEO_PROCESSOR_ROTATION rotation) override;
    void STDMETHODCALLTYPE VideoProcessorGetStreamRotation(ID3D11VideoProcessor* processor,
                                                           UINT stream_idx,
                                                           WINBOOL* enable,
                                                           D3D11_VIDEO_PROCESSOR_ROTATION* rotation) override;
};
