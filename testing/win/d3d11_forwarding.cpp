#include "testing/win/d3d11_forwarding.h"

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateBuffer(const D3D11_BUFFER_DESC* pDesc,
                                                         const D3D11_SUBRESOURCE_DATA* pInitialData,
                                                         ID3D11Buffer** ppBuffer) {
    return real_->CreateBuffer(pDesc, pInitialData, ppBuffer);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateTexture1D(const D3D11_TEXTURE1D_DESC* pDesc,
                                                            const D3D11_SUBRESOURCE_DATA* pInitialData,
                                                            ID3D11Texture1D** ppTexture1D) {
    return real_->CreateTexture1D(pDesc, pInitialData, ppTexture1D);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                                            const D3D11_SUBRESOURCE_DATA* pInitialData,
                                                            ID3D11Texture2D** ppTexture2D) {
    return real_->CreateTexture2D(pDesc, pInitialData, ppTexture2D);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateTexture3D(const D3D11_TEXTURE3D_DESC* pDesc,
                                                            const D3D11_SUBRESOURCE_DATA* pInitialData,
                                                            ID3D11Texture3D** ppTexture3D) {
    return real_->CreateTexture3D(pDesc, pInitialData, ppTexture3D);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateShaderResourceView(ID3D11Resource* pResource,
                                                                     const D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc,
                                                                     ID3D11ShaderResourceView** ppSRView) {
    return real_->CreateShaderResourceView(pResource, pDesc, ppSRView);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateUnorderedAccessView(ID3D11Resource* pResource,
                                                                      const D3D11_UNORDERED_ACCESS_VIEW_DESC* pDesc,
                                                                      ID3D11UnorderedAccessView** ppUAView) {
    return real_->CreateUnorderedAccessView(pResource, pDesc, ppUAView);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateRenderTargetView(ID3D11Resource* pResource,
                                                                   const D3D11_RENDER_TARGET_VIEW_DESC* pDesc,
                                                                   ID3D11RenderTargetView** ppRTView) {
    return real_->CreateRenderTargetView(pResource, pDesc, ppRTView);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateDepthStencilView(ID3D11Resource* pResource,
                                                                   const D3D11_DEPTH_STENCIL_VIEW_DESC* pDesc,
                                                                   ID3D11DepthStencilView** ppDepthStencilView) {
    return real_->CreateDepthStencilView(pResource, pDesc, ppDepthStencilView);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* pInputElementDescs,
                                                              UINT NumElements,
                                                              const void* pShaderBytecodeWithInputSignature,
                                                              SIZE_T BytecodeLength,
                                                              ID3D11InputLayout** ppInputLayout) {
    return real_->CreateInputLayout(pInputElementDescs, NumElements, pShaderBytecodeWithInputSignature, BytecodeLength,
                                    ppInputLayout);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateVertexShader(const void* pShaderBytecode,
                                                               SIZE_T BytecodeLength,
                                                               ID3D11ClassLinkage* pClassLinkage,
                                                               ID3D11VertexShader** ppVertexShader) {
    return real_->CreateVertexShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppVertexShader);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateGeometryShader(const void* pShaderBytecode,
                                                                 SIZE_T BytecodeLength,
                                                                 ID3D11ClassLinkage* pClassLinkage,
                                                                 ID3D11GeometryShader** ppGeometryShader) {
    return real_->CreateGeometryShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppGeometryShader);
}

HRESULT STDMETHODCALLTYPE
ForwardingDevice::CreateGeometryShaderWithStreamOutput(const void* pShaderBytecode,
                                                       SIZE_T BytecodeLength,
                                                       const D3D11_SO_DECLARATION_ENTRY* pSODeclaration,
                                                       UINT NumEntries,
                                                       const UINT* pBufferStrides,
                                                       UINT NumStrides,
                                                       UINT RasterizedStream,
                                                       ID3D11ClassLinkage* pClassLinkage,
                                                       ID3D11GeometryShader** ppGeometryShader) {
    return real_->CreateGeometryShaderWithStreamOutput(pShaderBytecode, BytecodeLength, pSODeclaration, NumEntries,
                                                       pBufferStrides, NumStrides, RasterizedStream, pClassLinkage,
                                                       ppGeometryShader);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreatePixelShader(const void* pShaderBytecode,
                                                              SIZE_T BytecodeLength,
                                                              ID3D11ClassLinkage* pClassLinkage,
                                                              ID3D11PixelShader** ppPixelShader) {
    return real_->CreatePixelShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppPixelShader);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateHullShader(const void* pShaderBytecode,
                                                             SIZE_T BytecodeLength,
                                                             ID3D11ClassLinkage* pClassLinkage,
                                                             ID3D11HullShader** ppHullShader) {
    return real_->CreateHullShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppHullShader);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateDomainShader(const void* pShaderBytecode,
                                                               SIZE_T BytecodeLength,
                                                               ID3D11ClassLinkage* pClassLinkage,
                                                               ID3D11DomainShader** ppDomainShader) {
    return real_->CreateDomainShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppDomainShader);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateComputeShader(const void* pShaderBytecode,
                                                                SIZE_T BytecodeLength,
                                                                ID3D11ClassLinkage* pClassLinkage,
                                                                ID3D11ComputeShader** ppComputeShader) {
    return real_->CreateComputeShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppComputeShader);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateClassLinkage(ID3D11ClassLinkage** ppLinkage) {
    return real_->CreateClassLinkage(ppLinkage);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateBlendState(const D3D11_BLEND_DESC* pBlendStateDesc,
                                                             ID3D11BlendState** ppBlendState) {
    return real_->CreateBlendState(pBlendStateDesc, ppBlendState);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* pDepthStencilDesc,
                                                                    ID3D11DepthStencilState** ppDepthStencilState) {
    return real_->CreateDepthStencilState(pDepthStencilDesc, ppDepthStencilState);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateRasterizerState(const D3D11_RASTERIZER_DESC* pRasterizerDesc,
                                                                  ID3D11RasterizerState** ppRasterizerState) {
    return real_->CreateRasterizerState(pRasterizerDesc, ppRasterizerState);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateSamplerState(const D3D11_SAMPLER_DESC* pSamplerDesc,
                                                               ID3D11SamplerState** ppSamplerState) {
    return real_->CreateSamplerState(pSamplerDesc, ppSamplerState);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateQuery(const D3D11_QUERY_DESC* pQueryDesc, ID3D11Query** ppQuery) {
    return real_->CreateQuery(pQueryDesc, ppQuery);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreatePredicate(const D3D11_QUERY_DESC* pPredicateDesc,
                                                            ID3D11Predicate** ppPredicate) {
    return real_->CreatePredicate(pPredicateDesc, ppPredicate);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateCounter(const D3D11_COUNTER_DESC* pCounterDesc,
                                                          ID3D11Counter** ppCounter) {
    return real_->CreateCounter(pCounterDesc, ppCounter);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CreateDeferredContext(UINT ContextFlags,
                                                                  ID3D11DeviceContext** ppDeferredContext) {
    return real_->CreateDeferredContext(ContextFlags, ppDeferredContext);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::OpenSharedResource(HANDLE hResource,
                                                               REFIID ReturnedInterface,
                                                               void** ppResource) {
    return real_->OpenSharedResource(hResource, ReturnedInterface, ppResource);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CheckFormatSupport(DXGI_FORMAT Format, UINT* pFormatSupport) {
    return real_->CheckFormatSupport(Format, pFormatSupport);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CheckMultisampleQualityLevels(DXGI_FORMAT Format,
                                                                          UINT SampleCount,
                                                                          UINT* pNumQualityLevels) {
    return real_->CheckMultisampleQualityLevels(Format, SampleCount, pNumQualityLevels);
}

void STDMETHODCALLTYPE ForwardingDevice::CheckCounterInfo(D3D11_COUNTER_INFO* pCounterInfo) {
    real_->CheckCounterInfo(pCounterInfo);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CheckCounter(const D3D11_COUNTER_DESC* pDesc,
                                                         D3D11_COUNTER_TYPE* pType,
                                                         UINT* pActiveCounters,
                                                         LPSTR szName,
                                                         UINT* pNameLength,
                                                         LPSTR szUnits,
                                                         UINT* pUnitsLength,
                                                         LPSTR szDescription,
                                                         UINT* pDescriptionLength) {
    return real_->CheckCounter(pDesc, pType, pActiveCounters, szName, pNameLength, szUnits, pUnitsLength, szDescription,
                               pDescriptionLength);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::CheckFeatureSupport(D3D11_FEATURE Feature,
                                                                void* pFeatureSupportData,
                                                                UINT FeatureSupportDataSize) {
    return real_->CheckFeatureSupport(Feature, pFeatureSupportData, FeatureSupportDataSize);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) {
    return real_->GetPrivateData(guid, pDataSize, pData);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) {
    return real_->SetPrivateData(guid, DataSize, pData);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) {
    return real_->SetPrivateDataInterface(guid, pData);
}

D3D_FEATURE_LEVEL STDMETHODCALLTYPE ForwardingDevice::GetFeatureLevel() {
    return real_->GetFeatureLevel();
}

UINT STDMETHODCALLTYPE ForwardingDevice::GetCreationFlags() {
    return real_->GetCreationFlags();
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::GetDeviceRemovedReason() {
    return real_->GetDeviceRemovedReason();
}

void STDMETHODCALLTYPE ForwardingDevice::GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) {
    real_->GetImmediateContext(ppImmediateContext);
}

HRESULT STDMETHODCALLTYPE ForwardingDevice::SetExceptionMode(UINT RaiseFlags) {
    return real_->SetExceptionMode(RaiseFlags);
}

UINT STDMETHODCALLTYPE ForwardingDevice::GetExceptionMode() {
    return real_->GetExceptionMode();
}

void STDMETHODCALLTYPE ForwardingContext::GetDevice(ID3D11Device** ppDevice) {
    real_->GetDevice(ppDevice);
}

HRESULT STDMETHODCALLTYPE ForwardingContext::GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) {
    return real_->GetPrivateData(guid, pDataSize, pData);
}

HRESULT STDMETHODCALLTYPE ForwardingContext::SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) {
    return real_->SetPrivateData(guid, DataSize, pData);
}

HRESULT STDMETHODCALLTYPE ForwardingContext::SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) {
    return real_->SetPrivateDataInterface(guid, pData);
}

void STDMETHODCALLTYPE ForwardingContext::VSSetConstantBuffers(UINT StartSlot,
                                                               UINT NumBuffers,
                                                               ID3D11Buffer* const* ppConstantBuffers) {
    real_->VSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
}

void STDMETHODCALLTYPE ForwardingContext::PSSetShaderResources(UINT StartSlot,
                                                               UINT NumViews,
                                                               ID3D11ShaderResourceView* const* ppShaderResourceViews) {
    real_->PSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
}

void STDMETHODCALLTYPE ForwardingContext::PSSetShader(ID3D11PixelShader* pPixelShader,
                                                      ID3D11ClassInstance* const* ppClassInstances,
                                                      UINT NumClassInstances) {
    real_->PSSetShader(pPixelShader, ppClassInstances, NumClassInstances);
}

void STDMETHODCALLTYPE ForwardingContext::PSSetSamplers(UINT StartSlot,
                                                        UINT NumSamplers,
                                                        ID3D11SamplerState* const* ppSamplers) {
    real_->PSSetSamplers(StartSlot, NumSamplers, ppSamplers);
}

void STDMETHODCALLTYPE ForwardingContext::VSSetShader(ID3D11VertexShader* pVertexShader,
                                                      ID3D11ClassInstance* const* ppClassInstances,
                                                      UINT NumClassInstances) {
    real_->VSSetShader(pVertexShader, ppClassInstances, NumClassInstances);
}

void STDMETHODCALLTYPE ForwardingContext::DrawIndexed(UINT IndexCount,
                                                      UINT StartIndexLocation,
                                                      INT BaseVertexLocation) {
    real_->DrawIndexed(IndexCount, StartIndexLocation, BaseVertexLocation);
}

void STDMETHODCALLTYPE ForwardingContext::Draw(UINT VertexCount, UINT StartVertexLocation) {
    real_->Draw(VertexCount, StartVertexLocation);
}

HRESULT STDMETHODCALLTYPE ForwardingContext::Map(ID3D11Resource* pResource,
                                                 UINT Subresource,
                                                 D3D11_MAP MapType,
                                                 UINT MapFlags,
                                                 D3D11_MAPPED_SUBRESOURCE* pMappedResource) {
    return real_->Map(pResource, Subresource, MapType, MapFlags, pMappedResource);
}

void STDMETHODCALLTYPE ForwardingContext::Unmap(ID3D11Resource* pResource, UINT Subresource) {
    real_->Unmap(pResource, Subresource);
}

void STDMETHODCALLTYPE ForwardingContext::PSSetConstantBuffers(UINT StartSlot,
                                                               UINT NumBuffers,
                                                               ID3D11Buffer* const* ppConstantBuffers) {
    real_->PSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
}

void STDMETHODCALLTYPE ForwardingContext::IASetInputLayout(ID3D11InputLayout* pInputLayout) {
    real_->IASetInputLayout(pInputLayout);
}

void STDMETHODCALLTYPE ForwardingContext::IASetVertexBuffers(UINT StartSlot,
                                                             UINT NumBuffers,
                                                             ID3D11Buffer* const* ppVertexBuffers,
                                                             const UINT* pStrides,
                                                             const UINT* pOffsets) {
    real_->IASetVertexBuffers(StartSlot, NumBuffers, ppVertexBuffers, pStrides, pOffsets);
}

void STDMETHODCALLTYPE ForwardingContext::IASetIndexBuffer(ID3D11Buffer* pIndexBuffer,
                                                           DXGI_FORMAT Format,
                                                           UINT Offset) {
    real_->IASetIndexBuffer(pIndexBuffer, Format, Offset);
}

void STDMETHODCALLTYPE ForwardingContext::DrawIndexedInstanced(UINT IndexCountPerInstance,
                                                               UINT InstanceCount,
                                                               UINT StartIndexLocation,
                                                               INT BaseVertexLocation,
                                                               UINT StartInstanceLocation) {
    real_->DrawIndexedInstanced(IndexCountPerInstance, InstanceCount, StartIndexLocation, BaseVertexLocation,
                                StartInstanceLocation);
}

void STDMETHODCALLTYPE ForwardingContext::DrawInstanced(UINT VertexCountPerInstance,
                                                        UINT InstanceCount,
                                                        UINT StartVertexLocation,
                                                        UINT StartInstanceLocation) {
    real_->DrawInstanced(VertexCountPerInstance, InstanceCount, StartVertexLocation, StartInstanceLocation);
}

void STDMETHODCALLTYPE ForwardingContext::GSSetConstantBuffers(UINT StartSlot,
                                                               UINT NumBuffers,
                                                               ID3D11Buffer* const* ppConstantBuffers) {
    real_->GSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
}

void STDMETHODCALLTYPE ForwardingContext::GSSetShader(ID3D11GeometryShader* pShader,
                                                      ID3D11ClassInstance* const* ppClassInstances,
                                                      UINT NumClassInstances) {
    real_->GSSetShader(pShader, ppClassInstances, NumClassInstances);
}

void STDMETHODCALLTYPE ForwardingContext::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY Topology) {
    real_->IASetPrimitiveTopology(Topology);
}

void STDMETHODCALLTYPE ForwardingContext::VSSetShaderResources(UINT StartSlot,
                                                               UINT NumViews,
                                                               ID3D11ShaderResourceView* const* ppShaderResourceViews) {
    real_->VSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
}

void STDMETHODCALLTYPE ForwardingContext::VSSetSamplers(UINT StartSlot,
                                                        UINT NumSamplers,
                                                        ID3D11SamplerState* const* ppSamplers) {
    real_->VSSetSamplers(StartSlot, NumSamplers, ppSamplers);
}

void STDMETHODCALLTYPE ForwardingContext::Begin(ID3D11Asynchronous* pAsync) {
    real_->Begin(pAsync);
}

void STDMETHODCALLTYPE ForwardingContext::End(ID3D11Asynchronous* pAsync) {
    real_->End(pAsync);
}

HRESULT STDMETHODCALLTYPE ForwardingContext::GetData(ID3D11Asynchronous* pAsync,
                                                     void* pData,
                                                     UINT DataSize,
                                                     UINT GetDataFlags) {
    return real_->GetData(pAsync, pData, DataSize, GetDataFlags);
}

void STDMETHODCALLTYPE ForwardingContext::SetPredication(ID3D11Predicate* pPredicate, WINBOOL PredicateValue) {
    real_->SetPredication(pPredicate, PredicateValue);
}

void STDMETHODCALLTYPE ForwardingContext::GSSetShaderResources(UINT StartSlot,
                                                               UINT NumViews,
                                                               ID3D11ShaderResourceView* const* ppShaderResourceViews) {
    real_->GSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
}

void STDMETHODCALLTYPE ForwardingContext::GSSetSamplers(UINT StartSlot,
                                                        UINT NumSamplers,
                                                        ID3D11SamplerState* const* ppSamplers) {
    real_->GSSetSamplers(StartSlot, NumSamplers, ppSamplers);
}

void STDMETHODCALLTYPE ForwardingContext::OMSetRenderTargets(UINT NumViews,
                                                             ID3D11RenderTargetView* const* ppRenderTargetViews,
                                                             ID3D11DepthStencilView* pDepthStencilView) {
    real_->OMSetRenderTargets(NumViews, ppRenderTargetViews, pDepthStencilView);
}

void STDMETHODCALLTYPE
ForwardingContext::OMSetRenderTargetsAndUnorderedAccessViews(UINT NumRTVs,
                                                             ID3D11RenderTargetView* const* ppRenderTargetViews,
                                                             ID3D11DepthStencilView* pDepthStencilView,
                                                             UINT UAVStartSlot,
                                                             UINT NumUAVs,
                                                             ID3D11UnorderedAccessView* const* ppUnorderedAccessViews,
                                                             const UINT* pUAVInitialCounts) {
    real_->OMSetRenderTargetsAndUnorderedAccessViews(NumRTVs, ppRenderTargetViews, pDepthStencilView, UAVStartSlot,
                                                     NumUAVs, ppUnorderedAccessViews, pUAVInitialCounts);
}

void STDMETHODCALLTYPE ForwardingContext::OMSetBlendState(ID3D11BlendState* pBlendState,
                                                          const FLOAT BlendFactor[4],
                                                          UINT SampleMask) {
    real_->OMSetBlendState(pBlendState, BlendFactor, SampleMask);
}

void STDMETHODCALLTYPE ForwardingContext::OMSetDepthStencilState(ID3D11DepthStencilState* pDepthStencilState,
                                                                 UINT StencilRef) {
    real_->OMSetDepthStencilState(pDepthStencilState, StencilRef);
}

void STDMETHODCALLTYPE ForwardingContext::SOSetTargets(UINT NumBuffers,
                                                       ID3D11Buffer* const* ppSOTargets,
                                                       const UINT* pOffsets) {
    real_->SOSetTargets(NumBuffers, ppSOTargets, pOffsets);
}

void STDMETHODCALLTYPE ForwardingContext::DrawAuto() {
    real_->DrawAuto();
}

void STDMETHODCALLTYPE ForwardingContext::DrawIndexedInstancedIndirect(ID3D11Buffer* pBufferForArgs,
                                                                       UINT AlignedByteOffsetForArgs) {
    real_->DrawIndexedInstancedIndirect(pBufferForArgs, AlignedByteOffsetForArgs);
}

void STDMETHODCALLTYPE ForwardingContext::DrawInstancedIndirect(ID3D11Buffer* pBufferForArgs,
                                                                UINT AlignedByteOffsetForArgs) {
    real_->DrawInstancedIndirect(pBufferForArgs, AlignedByteOffsetForArgs);
}

void STDMETHODCALLTYPE ForwardingContext::Dispatch(UINT ThreadGroupCountX,
                                                   UINT ThreadGroupCountY,
                                                   UINT ThreadGroupCountZ) {
    real_->Dispatch(ThreadGroupCountX, ThreadGroupCountY, ThreadGroupCountZ);
}

void STDMETHODCALLTYPE ForwardingContext::DispatchIndirect(ID3D11Buffer* pBufferForArgs,
                                                           UINT AlignedByteOffsetForArgs) {
    real_->DispatchIndirect(pBufferForArgs, AlignedByteOffsetForArgs);
}

void STDMETHODCALLTYPE ForwardingContext::RSSetState(ID3D11RasterizerState* pRasterizerState) {
    real_->RSSetState(pRasterizerState);
}

void STDMETHODCALLTYPE ForwardingContext::RSSetViewports(UINT NumViewports, const D3D11_VIEWPORT* pViewports) {
    real_->RSSetViewports(NumViewports, pViewports);
}

void STDMETHODCALLTYPE ForwardingContext::RSSetScissorRects(UINT NumRects, const D3D11_RECT* pRects) {
    real_->RSSetScissorRects(NumRects, pRects);
}

void STDMETHODCALLTYPE ForwardingContext::CopySubresourceRegion(ID3D11Resource* pDstResource,
                                                                UINT DstSubresource,
                                                                UINT DstX,
                                                                UINT DstY,
                                                                UINT DstZ,
                                                                ID3D11Resource* pSrcResource,
                                                                UINT SrcSubresource,
                                                                const D3D11_BOX* pSrcBox) {
    real_->CopySubresourceRegion(pDstResource, DstSubresource, DstX, DstY, DstZ, pSrcResource, SrcSubresource, pSrcBox);
}

void STDMETHODCALLTYPE ForwardingContext::CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) {
    real_->CopyResource(pDstResource, pSrcResource);
}

void STDMETHODCALLTYPE ForwardingContext::UpdateSubresource(ID3D11Resource* pDstResource,
                                                            UINT DstSubresource,
                                                            const D3D11_BOX* pDstBox,
                                                            const void* pSrcData,
                                                            UINT SrcRowPitch,
                                                            UINT SrcDepthPitch) {
    real_->UpdateSubresource(pDstResource, DstSubresource, pDstBox, pSrcData, SrcRowPitch, SrcDepthPitch);
}

void STDMETHODCALLTYPE ForwardingContext::CopyStructureCount(ID3D11Buffer* pDstBuffer,
                                                             UINT DstAlignedByteOffset,
                                                             ID3D11UnorderedAccessView* pSrcView) {
    real_->CopyStructureCount(pDstBuffer, DstAlignedByteOffset, pSrcView);
}

void STDMETHODCALLTYPE ForwardingContext::ClearRenderTargetView(ID3D11RenderTargetView* pRenderTargetView,
                                                                const FLOAT ColorRGBA[4]) {
    real_->ClearRenderTargetView(pRenderTargetView, ColorRGBA);
}

void STDMETHODCALLTYPE ForwardingContext::ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView* pUnorderedAccessView,
                                                                       const UINT Values[4]) {
    real_->ClearUnorderedAccessViewUint(pUnorderedAccessView, Values);
}

void STDMETHODCALLTYPE ForwardingContext::ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* pUnorderedAccessView,
                                                                        const FLOAT Values[4]) {
    real_->ClearUnorderedAccessViewFloat(pUnorderedAccessView, Values);
}

void STDMETHODCALLTYPE ForwardingContext::ClearDepthStencilView(ID3D11DepthStencilView* pDepthStencilView,
                                                                UINT ClearFlags,
                                                                FLOAT Depth,
                                                                UINT8 Stencil) {
    real_->ClearDepthStencilView(pDepthStencilView, ClearFlags, Depth, Stencil);
}

void STDMETHODCALLTYPE ForwardingContext::GenerateMips(ID3D11ShaderResourceView* pShaderResourceView) {
    real_->GenerateMips(pShaderResourceView);
}

void STDMETHODCALLTYPE ForwardingContext::SetResourceMinLOD(ID3D11Resource* pResource, FLOAT MinLOD) {
    real_->SetResourceMinLOD(pResource, MinLOD);
}

FLOAT STDMETHODCALLTYPE ForwardingContext::GetResourceMinLOD(ID3D11Resource* pResource) {
    return real_->GetResourceMinLOD(pResource);
}

void STDMETHODCALLTYPE ForwardingContext::ResolveSubresource(ID3D11Resource* pDstResource,
                                                             UINT DstSubresource,
                                                             ID3D11Resource* pSrcResource,
                                                             UINT SrcSubresource,
                                                             DXGI_FORMAT Format) {
    real_->ResolveSubresource(pDstResource, DstSubresource, pSrcResource, SrcSubresource, Format);
}

void STDMETHODCALLTYPE ForwardingContext::ExecuteCommandList(ID3D11CommandList* pCommandList,
                                                             WINBOOL RestoreContextState) {
    real_->ExecuteCommandList(pCommandList, RestoreContextState);
}

void STDMETHODCALLTYPE ForwardingContext::HSSetShaderResources(UINT StartSlot,
                                                               UINT NumViews,
                                                               ID3D11ShaderResourceView* const* ppShaderResourceViews) {
    real_->HSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
}

void STDMETHODCALLTYPE ForwardingContext::HSSetShader(ID3D11HullShader* pHullShader,
                                                      ID3D11ClassInstance* const* ppClassInstances,
                                                      UINT NumClassInstances) {
    real_->HSSetShader(pHullShader, ppClassInstances, NumClassInstances);
}

void STDMETHODCALLTYPE ForwardingContext::HSSetSamplers(UINT StartSlot,
                                                        UINT NumSamplers,
                                                        ID3D11SamplerState* const* ppSamplers) {
    real_->HSSetSamplers(StartSlot, NumSamplers, ppSamplers);
}

void STDMETHODCALLTYPE ForwardingContext::HSSetConstantBuffers(UINT StartSlot,
                                                               UINT NumBuffers,
                                                               ID3D11Buffer* const* ppConstantBuffers) {
    real_->HSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
}

void STDMETHODCALLTYPE ForwardingContext::DSSetShaderResources(UINT StartSlot,
                                                               UINT NumViews,
                                                               ID3D11ShaderResourceView* const* ppShaderResourceViews) {
    real_->DSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
}

void STDMETHODCALLTYPE ForwardingContext::DSSetShader(ID3D11DomainShader* pDomainShader,
                                                      ID3D11ClassInstance* const* ppClassInstances,
                                                      UINT NumClassInstances) {
    real_->DSSetShader(pDomainShader, ppClassInstances, NumClassInstances);
}

void STDMETHODCALLTYPE ForwardingContext::DSSetSamplers(UINT StartSlot,
                                                        UINT NumSamplers,
                                                        ID3D11SamplerState* const* ppSamplers) {
    real_->DSSetSamplers(StartSlot, NumSamplers, ppSamplers);
}

void STDMETHODCALLTYPE ForwardingContext::DSSetConstantBuffers(UINT StartSlot,
                                                               UINT NumBuffers,
                                                               ID3D11Buffer* const* ppConstantBuffers) {
    real_->DSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
}

void STDMETHODCALLTYPE ForwardingContext::CSSetShaderResources(UINT StartSlot,
                                                               UINT NumViews,
                                                               ID3D11ShaderResourceView* const* ppShaderResourceViews) {
    real_->CSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
}

void STDMETHODCALLTYPE
ForwardingContext::CSSetUnorderedAccessViews(UINT StartSlot,
                                             UINT NumUAVs,
                                             ID3D11UnorderedAccessView* const* ppUnorderedAccessViews,
                                             const UINT* pUAVInitialCounts) {
    real_->CSSetUnorderedAccessViews(StartSlot, NumUAVs, ppUnorderedAccessViews, pUAVInitialCounts);
}

void STDMETHODCALLTYPE ForwardingContext::CSSetShader(ID3D11ComputeShader* pComputeShader,
                                                      ID3D11ClassInstance* const* ppClassInstances,
                                                      UINT NumClassInstances) {
    real_->CSSetShader(pComputeShader, ppClassInstances, NumClassInstances);
}

void STDMETHODCALLTYPE ForwardingContext::CSSetSamplers(UINT StartSlot,
                                                        UINT NumSamplers,
                                                        ID3D11SamplerState* const* ppSamplers) {
    real_->CSSetSamplers(StartSlot, NumSamplers, ppSamplers);
}

void STDMETHODCALLTYPE ForwardingContext::CSSetConstantBuffers(UINT StartSlot,
                                                               UINT NumBuffers,
                                                               ID3D11Buffer* const* ppConstantBuffers) {
    real_->CSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
}

void STDMETHODCALLTYPE ForwardingContext::VSGetConstantBuffers(UINT StartSlot,
                                                               UINT NumBuffers,
                                                               ID3D11Buffer** ppConstantBuffers) {
    real_->VSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
}

void STDMETHODCALLTYPE ForwardingContext::PSGetShaderResources(UINT StartSlot,
                                                               UINT NumViews,
                                                               ID3D11ShaderResourceView** ppShaderResourceViews) {
    real_->PSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
}

void STDMETHODCALLTYPE ForwardingContext::PSGetShader(ID3D11PixelShader** ppPixelShader,
                                                      ID3D11ClassInstance** ppClassInstances,
                                                      UINT* pNumClassInstances) {
    real_->PSGetShader(ppPixelShader, ppClassInstances, pNumClassInstances);
}

void STDMETHODCALLTYPE ForwardingContext::PSGetSamplers(UINT StartSlot,
                                                        UINT NumSamplers,
                                                        ID3D11SamplerState** ppSamplers) {
    real_->PSGetSamplers(StartSlot, NumSamplers, ppSamplers);
}

void STDMETHODCALLTYPE ForwardingContext::VSGetShader(ID3D11VertexShader** ppVertexShader,
                                                      ID3D11ClassInstance** ppClassInstances,
                                                      UINT* pNumClassInstances) {
    real_->VSGetShader(ppVertexShader, ppClassInstances, pNumClassInstances);
}

void STDMETHODCALLTYPE ForwardingContext::PSGetConstantBuffers(UINT StartSlot,
                                                               UINT NumBuffers,
                                                               ID3D11Buffer** ppConstantBuffers) {
    real_->PSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
}

void STDMETHODCALLTYPE ForwardingContext::IAGetInputLayout(ID3D11InputLayout** ppInputLayout) {
    real_->IAGetInputLayout(ppInputLayout);
}

void STDMETHODCALLTYPE ForwardingContext::IAGetVertexBuffers(UINT StartSlot,
                                                             UINT NumBuffers,
                                                             ID3D11Buffer** ppVertexBuffers,
                                                             UINT* pStrides,
                                                             UINT* pOffsets) {
    real_->IAGetVertexBuffers(StartSlot, NumBuffers, ppVertexBuffers, pStrides, pOffsets);
}

void STDMETHODCALLTYPE ForwardingContext::IAGetIndexBuffer(ID3D11Buffer** pIndexBuffer,
                                                           DXGI_FORMAT* Format,
                                                           UINT* Offset) {
    real_->IAGetIndexBuffer(pIndexBuffer, Format, Offset);
}

void STDMETHODCALLTYPE ForwardingContext::GSGetConstantBuffers(UINT StartSlot,
                                                               UINT NumBuffers,
                                                               ID3D11Buffer** ppConstantBuffers) {
    real_->GSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
}

void STDMETHODCALLTYPE ForwardingContext::GSGetShader(ID3D11GeometryShader** ppGeometryShader,
                                                      ID3D11ClassInstance** ppClassInstances,
                                                      UINT* pNumClassInstances) {
    real_->GSGetShader(ppGeometryShader, ppClassInstances, pNumClassInstances);
}

void STDMETHODCALLTYPE ForwardingContext::IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* pTopology) {
    real_->IAGetPrimitiveTopology(pTopology);
}

void STDMETHODCALLTYPE ForwardingContext::VSGetShaderResources(UINT StartSlot,
                                                               UINT NumViews,
                                                               ID3D11ShaderResourceView** ppShaderResourceViews) {
    real_->VSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
}

void STDMETHODCALLTYPE ForwardingContext::VSGetSamplers(UINT StartSlot,
                                                        UINT NumSamplers,
                                                        ID3D11SamplerState** ppSamplers) {
    real_->VSGetSamplers(StartSlot, NumSamplers, ppSamplers);
}

void STDMETHODCALLTYPE ForwardingContext::GetPredication(ID3D11Predicate** ppPredicate, WINBOOL* pPredicateValue) {
    real_->GetPredication(ppPredicate, pPredicateValue);
}

void STDMETHODCALLTYPE ForwardingContext::GSGetShaderResources(UINT StartSlot,
                                                               UINT NumViews,
                                                               ID3D11ShaderResourceView** ppShaderResourceViews) {
    real_->GSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
}

void STDMETHODCALLTYPE ForwardingContext::GSGetSamplers(UINT StartSlot,
                                                        UINT NumSamplers,
                                                        ID3D11SamplerState** ppSamplers) {
    real_->GSGetSamplers(StartSlot, NumSamplers, ppSamplers);
}

void STDMETHODCALLTYPE ForwardingContext::OMGetRenderTargets(UINT NumViews,
                                                             ID3D11RenderTargetView** ppRenderTargetViews,
                                                             ID3D11DepthStencilView** ppDepthStencilView) {
    real_->OMGetRenderTargets(NumViews, ppRenderTargetViews, ppDepthStencilView);
}

void STDMETHODCALLTYPE
ForwardingContext::OMGetRenderTargetsAndUnorderedAccessViews(UINT NumRTVs,
                                                             ID3D11RenderTargetView** ppRenderTargetViews,
                                                             ID3D11DepthStencilView** ppDepthStencilView,
                                                             UINT UAVStartSlot,
                                                             UINT NumUAVs,
                                                             ID3D11UnorderedAccessView** ppUnorderedAccessViews) {
    real_->OMGetRenderTargetsAndUnorderedAccessViews(NumRTVs, ppRenderTargetViews, ppDepthStencilView, UAVStartSlot,
                                                     NumUAVs, ppUnorderedAccessViews);
}

void STDMETHODCALLTYPE ForwardingContext::OMGetBlendState(ID3D11BlendState** ppBlendState,
                                                          FLOAT BlendFactor[4],
                                                          UINT* pSampleMask) {
    real_->OMGetBlendState(ppBlendState, BlendFactor, pSampleMask);
}

void STDMETHODCALLTYPE ForwardingContext::OMGetDepthStencilState(ID3D11DepthStencilState** ppDepthStencilState,
                                                                 UINT* pStencilRef) {
    real_->OMGetDepthStencilState(ppDepthStencilState, pStencilRef);
}

void STDMETHODCALLTYPE ForwardingContext::SOGetTargets(UINT NumBuffers, ID3D11Buffer** ppSOTargets) {
    real_->SOGetTargets(NumBuffers, ppSOTargets);
}

void STDMETHODCALLTYPE ForwardingContext::RSGetState(ID3D11RasterizerState** ppRasterizerState) {
    real_->RSGetState(ppRasterizerState);
}

void STDMETHODCALLTYPE ForwardingContext::RSGetViewports(UINT* pNumViewports, D3D11_VIEWPORT* pViewports) {
    real_->RSGetViewports(pNumViewports, pViewports);
}

void STDMETHODCALLTYPE ForwardingContext::RSGetScissorRects(UINT* pNumRects, D3D11_RECT* pRects) {
    real_->RSGetScissorRects(pNumRects, pRects);
}

void STDMETHODCALLTYPE ForwardingContext::HSGetShaderResources(UINT StartSlot,
                                                               UINT NumViews,
                                                               ID3D11ShaderResourceView** ppShaderResourceViews) {
    real_->HSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
}

void STDMETHODCALLTYPE ForwardingContext::HSGetShader(ID3D11HullShader** ppHullShader,
                                                      ID3D11ClassInstance** ppClassInstances,
                                                      UINT* pNumClassInstances) {
    real_->HSGetShader(ppHullShader, ppClassInstances, pNumClassInstances);
}

void STDMETHODCALLTYPE ForwardingContext::HSGetSamplers(UINT StartSlot,
                                                        UINT NumSamplers,
                                                        ID3D11SamplerState** ppSamplers) {
    real_->HSGetSamplers(StartSlot, NumSamplers, ppSamplers);
}

void STDMETHODCALLTYPE ForwardingContext::HSGetConstantBuffers(UINT StartSlot,
                                                               UINT NumBuffers,
                                                               ID3D11Buffer** ppConstantBuffers) {
    real_->HSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
}

void STDMETHODCALLTYPE ForwardingContext::DSGetShaderResources(UINT StartSlot,
                                                               UINT NumViews,
                                                               ID3D11ShaderResourceView** ppShaderResourceViews) {
    real_->DSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
}

void STDMETHODCALLTYPE ForwardingContext::DSGetShader(ID3D11DomainShader** ppDomainShader,
                                                      ID3D11ClassInstance** ppClassInstances,
                                                      UINT* pNumClassInstances) {
    real_->DSGetShader(ppDomainShader, ppClassInstances, pNumClassInstances);
}

void STDMETHODCALLTYPE ForwardingContext::DSGetSamplers(UINT StartSlot,
                                                        UINT NumSamplers,
                                                        ID3D11SamplerState** ppSamplers) {
    real_->DSGetSamplers(StartSlot, NumSamplers, ppSamplers);
}

void STDMETHODCALLTYPE ForwardingContext::DSGetConstantBuffers(UINT StartSlot,
                                                               UINT NumBuffers,
                                                               ID3D11Buffer** ppConstantBuffers) {
    real_->DSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
}

void STDMETHODCALLTYPE ForwardingContext::CSGetShaderResources(UINT StartSlot,
                                                               UINT NumViews,
                                                               ID3D11ShaderResourceView** ppShaderResourceViews) {
    real_->CSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
}

void STDMETHODCALLTYPE
ForwardingContext::CSGetUnorderedAccessViews(UINT StartSlot,
                                             UINT NumUAVs,
                                             ID3D11UnorderedAccessView** ppUnorderedAccessViews) {
    real_->CSGetUnorderedAccessViews(StartSlot, NumUAVs, ppUnorderedAccessViews);
}

void STDMETHODCALLTYPE ForwardingContext::CSGetShader(ID3D11ComputeShader** ppComputeShader,
                                                      ID3D11ClassInstance** ppClassInstances,
                                                      UINT* pNumClassInstances) {
    real_->CSGetShader(ppComputeShader, ppClassInstances, pNumClassInstances);
}

void STDMETHODCALLTYPE ForwardingContext::CSGetSamplers(UINT StartSlot,
                                                        UINT NumSamplers,
                                                        ID3D11SamplerState** ppSamplers) {
    real_->CSGetSamplers(StartSlot, NumSamplers, ppSamplers);
}

void STDMETHODCALLTYPE ForwardingContext::CSGetConstantBuffers(UINT StartSlot,
                                                               UINT NumBuffers,
                                                               ID3D11Buffer** ppConstantBuffers) {
    real_->CSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
}

void STDMETHODCALLTYPE ForwardingContext::ClearState() {
    real_->ClearState();
}

void STDMETHODCALLTYPE ForwardingContext::Flush() {
    real_->Flush();
}

D3D11_DEVICE_CONTEXT_TYPE STDMETHODCALLTYPE ForwardingContext::GetType() {
    return real_->GetType();
}

UINT STDMETHODCALLTYPE ForwardingContext::GetContextFlags() {
    return real_->GetContextFlags();
}

HRESULT STDMETHODCALLTYPE ForwardingContext::FinishCommandList(WINBOOL RestoreDeferredContextState,
                                                               ID3D11CommandList** ppCommandList) {
    return real_->FinishCommandList(RestoreDeferredContextState, ppCommandList);
}

HRESULT STDMETHODCALLTYPE StubVideoDevice::CreateVideoDecoder(const D3D11_VIDEO_DECODER_DESC* /*pVideoDesc*/,
                                                              const D3D11_VIDEO_DECODER_CONFIG* /*pConfig*/,
                                                              ID3D11VideoDecoder** /*ppDecoder*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE StubVideoDevice::CreateVideoProcessor(ID3D11VideoProcessorEnumerator* /*pEnum*/,
                                                                UINT /*RateConversionIndex*/,
                                                                ID3D11VideoProcessor** /*ppVideoProcessor*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE
StubVideoDevice::CreateAuthenticatedChannel(D3D11_AUTHENTICATED_CHANNEL_TYPE /*ChannelType*/,
                                            ID3D11AuthenticatedChannel** /*ppAuthenticatedChannel*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE StubVideoDevice::CreateCryptoSession(const GUID* /*pCryptoType*/,
                                                               const GUID* /*pDecoderProfile*/,
                                                               const GUID* /*pKeyExchangeType*/,
                                                               ID3D11CryptoSession** /*ppCryptoSession*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE
StubVideoDevice::CreateVideoDecoderOutputView(ID3D11Resource* /*pResource*/,
                                              const D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC* /*pDesc*/,
                                              ID3D11VideoDecoderOutputView** /*ppVDOVView*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE
StubVideoDevice::CreateVideoProcessorInputView(ID3D11Resource* /*pResource*/,
                                               ID3D11VideoProcessorEnumerator* /*pEnum*/,
                                               const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* /*pDesc*/,
                                               ID3D11VideoProcessorInputView** /*ppVPIView*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE
StubVideoDevice::CreateVideoProcessorOutputView(ID3D11Resource* /*pResource*/,
                                                ID3D11VideoProcessorEnumerator* /*pEnum*/,
                                                const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* /*pDesc*/,
                                                ID3D11VideoProcessorOutputView** /*ppVPOView*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE
StubVideoDevice::CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* /*pDesc*/,
                                                ID3D11VideoProcessorEnumerator** /*ppEnum*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

UINT STDMETHODCALLTYPE StubVideoDevice::GetVideoDecoderProfileCount() {
    ++unexpectedCalls;
    return 0;
}

HRESULT STDMETHODCALLTYPE StubVideoDevice::GetVideoDecoderProfile(UINT /*Index*/, GUID* /*pDecoderProfile*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE StubVideoDevice::CheckVideoDecoderFormat(const GUID* /*pDecoderProfile*/,
                                                                   DXGI_FORMAT /*Format*/,
                                                                   WINBOOL* /*pSupported*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE StubVideoDevice::GetVideoDecoderConfigCount(const D3D11_VIDEO_DECODER_DESC* /*pDesc*/,
                                                                      UINT* /*pCount*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE StubVideoDevice::GetVideoDecoderConfig(const D3D11_VIDEO_DECODER_DESC* /*pDesc*/,
                                                                 UINT /*Index*/,
                                                                 D3D11_VIDEO_DECODER_CONFIG* /*pConfig*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE StubVideoDevice::GetContentProtectionCaps(const GUID* /*pCryptoType*/,
                                                                    const GUID* /*pDecoderProfile*/,
                                                                    D3D11_VIDEO_CONTENT_PROTECTION_CAPS* /*pCaps*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE StubVideoDevice::CheckCryptoKeyExchange(const GUID* /*pCryptoType*/,
                                                                  const GUID* /*pDecoderProfile*/,
                                                                  UINT /*Index*/,
                                                                  GUID* /*pKeyExchangeType*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE StubVideoDevice::SetPrivateData(REFGUID /*guid*/, UINT /*DataSize*/, const void* /*pData*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE StubVideoDevice::SetPrivateDataInterface(REFGUID /*guid*/, const IUnknown* /*pData*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

void STDMETHODCALLTYPE StubVideoContext::GetDevice(ID3D11Device** /*ppDevice*/) {
    ++unexpectedCalls;
}

HRESULT STDMETHODCALLTYPE StubVideoContext::GetPrivateData(REFGUID /*guid*/, UINT* /*pDataSize*/, void* /*pData*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE StubVideoContext::SetPrivateData(REFGUID /*guid*/, UINT /*DataSize*/, const void* /*pData*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE StubVideoContext::SetPrivateDataInterface(REFGUID /*guid*/, const IUnknown* /*pData*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE StubVideoContext::GetDecoderBuffer(ID3D11VideoDecoder* /*decoder*/,
                                                             D3D11_VIDEO_DECODER_BUFFER_TYPE /*type*/,
                                                             UINT* /*buffer_size*/,
                                                             void** /*buffer*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE StubVideoContext::ReleaseDecoderBuffer(ID3D11VideoDecoder* /*decoder*/,
                                                                 D3D11_VIDEO_DECODER_BUFFER_TYPE /*type*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE StubVideoContext::DecoderBeginFrame(ID3D11VideoDecoder* /*decoder*/,
                                                              ID3D11VideoDecoderOutputView* /*view*/,
                                                              UINT /*key_size*/,
                                                              const void* /*key*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE StubVideoContext::DecoderEndFrame(ID3D11VideoDecoder* /*decoder*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE
StubVideoContext::SubmitDecoderBuffers(ID3D11VideoDecoder* /*decoder*/,
                                       UINT /*buffers_count*/,
                                       const D3D11_VIDEO_DECODER_BUFFER_DESC* /*buffer_desc*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE StubVideoContext::DecoderExtension(ID3D11VideoDecoder* /*decoder*/,
                                                             const D3D11_VIDEO_DECODER_EXTENSION* /*extension*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorSetOutputTargetRect(ID3D11VideoProcessor* /*processor*/,
                                                                           WINBOOL /*enable*/,
                                                                           const RECT* /*rect*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorSetOutputBackgroundColor(ID3D11VideoProcessor* /*processor*/,
                                                                                WINBOOL /*y_cb_cr*/,
                                                                                const D3D11_VIDEO_COLOR* /*color*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE
StubVideoContext::VideoProcessorSetOutputColorSpace(ID3D11VideoProcessor* /*processor*/,
                                                    const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* /*color_space*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE
StubVideoContext::VideoProcessorSetOutputAlphaFillMode(ID3D11VideoProcessor* /*processor*/,
                                                       D3D11_VIDEO_PROCESSOR_ALPHA_FILL_MODE /*alpha_fill_mode*/,
                                                       UINT /*stream_idx*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorSetOutputConstriction(ID3D11VideoProcessor* /*processor*/,
                                                                             WINBOOL /*enable*/,
                                                                             SIZE /*size*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorSetOutputStereoMode(ID3D11VideoProcessor* /*processor*/,
                                                                           WINBOOL /*enable*/) {
    ++unexpectedCalls;
}

HRESULT STDMETHODCALLTYPE StubVideoContext::VideoProcessorSetOutputExtension(ID3D11VideoProcessor* /*processor*/,
                                                                             const GUID* /*guid*/,
                                                                             UINT /*data_size*/,
                                                                             void* /*data*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorGetOutputTargetRect(ID3D11VideoProcessor* /*processor*/,
                                                                           WINBOOL* /*enabled*/,
                                                                           RECT* /*rect*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorGetOutputBackgroundColor(ID3D11VideoProcessor* /*processor*/,
                                                                                WINBOOL* /*y_cb_cr*/,
                                                                                D3D11_VIDEO_COLOR* /*color*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE
StubVideoContext::VideoProcessorGetOutputColorSpace(ID3D11VideoProcessor* /*processor*/,
                                                    D3D11_VIDEO_PROCESSOR_COLOR_SPACE* /*color_space*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE
StubVideoContext::VideoProcessorGetOutputAlphaFillMode(ID3D11VideoProcessor* /*processor*/,
                                                       D3D11_VIDEO_PROCESSOR_ALPHA_FILL_MODE* /*alpha_fill_mode*/,
                                                       UINT* /*stream_idx*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorGetOutputConstriction(ID3D11VideoProcessor* /*processor*/,
                                                                             WINBOOL* /*enabled*/,
                                                                             SIZE* /*size*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorGetOutputStereoMode(ID3D11VideoProcessor* /*processor*/,
                                                                           WINBOOL* /*enabled*/) {
    ++unexpectedCalls;
}

HRESULT STDMETHODCALLTYPE StubVideoContext::VideoProcessorGetOutputExtension(ID3D11VideoProcessor* /*processor*/,
                                                                             const GUID* /*guid*/,
                                                                             UINT /*data_size*/,
                                                                             void* /*data*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorSetStreamFrameFormat(ID3D11VideoProcessor* /*processor*/,
                                                                            UINT /*stream_idx*/,
                                                                            D3D11_VIDEO_FRAME_FORMAT /*format*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE
StubVideoContext::VideoProcessorSetStreamColorSpace(ID3D11VideoProcessor* /*processor*/,
                                                    UINT /*stream_idx*/,
                                                    const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* /*color_space*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorSetStreamOutputRate(ID3D11VideoProcessor* /*processor*/,
                                                                           UINT /*stream_idx*/,
                                                                           D3D11_VIDEO_PROCESSOR_OUTPUT_RATE /*rate*/,
                                                                           WINBOOL /*repeat*/,
                                                                           const DXGI_RATIONAL* /*custom_rate*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorSetStreamSourceRect(ID3D11VideoProcessor* /*processor*/,
                                                                           UINT /*stream_idx*/,
                                                                           WINBOOL /*enable*/,
                                                                           const RECT* /*rect*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorSetStreamDestRect(ID3D11VideoProcessor* /*processor*/,
                                                                         UINT /*stream_idx*/,
                                                                         WINBOOL /*enable*/,
                                                                         const RECT* /*rect*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorSetStreamAlpha(ID3D11VideoProcessor* /*processor*/,
                                                                      UINT /*stream_idx*/,
                                                                      WINBOOL /*enable*/,
                                                                      float /*alpha*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorSetStreamPalette(ID3D11VideoProcessor* /*processor*/,
                                                                        UINT /*stream_idx*/,
                                                                        UINT /*entry_count*/,
                                                                        const UINT* /*entries*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE
StubVideoContext::VideoProcessorSetStreamPixelAspectRatio(ID3D11VideoProcessor* /*processor*/,
                                                          UINT /*stream_idx*/,
                                                          WINBOOL /*enable*/,
                                                          const DXGI_RATIONAL* /*src_aspect_ratio*/,
                                                          const DXGI_RATIONAL* /*dst_aspect_ratio*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorSetStreamLumaKey(ID3D11VideoProcessor* /*processor*/,
                                                                        UINT /*stream_idx*/,
                                                                        WINBOOL /*enable*/,
                                                                        float /*lower*/,
                                                                        float /*upper*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE
StubVideoContext::VideoProcessorSetStreamStereoFormat(ID3D11VideoProcessor* /*processor*/,
                                                      UINT /*stream_idx*/,
                                                      WINBOOL /*enable*/,
                                                      D3D11_VIDEO_PROCESSOR_STEREO_FORMAT /*format*/,
                                                      WINBOOL /*left_view_frame0*/,
                                                      WINBOOL /*base_view_frame0*/,
                                                      D3D11_VIDEO_PROCESSOR_STEREO_FLIP_MODE /*flip_mode*/,
                                                      int /*mono_offset*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorSetStreamAutoProcessingMode(ID3D11VideoProcessor* /*processor*/,
                                                                                   UINT /*stream_idx*/,
                                                                                   WINBOOL /*enable*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorSetStreamFilter(ID3D11VideoProcessor* /*processor*/,
                                                                       UINT /*stream_idx*/,
                                                                       D3D11_VIDEO_PROCESSOR_FILTER /*filter*/,
                                                                       WINBOOL /*enable*/,
                                                                       int /*level*/) {
    ++unexpectedCalls;
}

HRESULT STDMETHODCALLTYPE StubVideoContext::VideoProcessorSetStreamExtension(ID3D11VideoProcessor* /*processor*/,
                                                                             UINT /*stream_idx*/,
                                                                             const GUID* /*guid*/,
                                                                             UINT /*data_size*/,
                                                                             void* /*data*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorGetStreamFrameFormat(ID3D11VideoProcessor* /*processor*/,
                                                                            UINT /*stream_idx*/,
                                                                            D3D11_VIDEO_FRAME_FORMAT* /*format*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE
StubVideoContext::VideoProcessorGetStreamColorSpace(ID3D11VideoProcessor* /*processor*/,
                                                    UINT /*stream_idx*/,
                                                    D3D11_VIDEO_PROCESSOR_COLOR_SPACE* /*color_space*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorGetStreamOutputRate(ID3D11VideoProcessor* /*processor*/,
                                                                           UINT /*stream_idx*/,
                                                                           D3D11_VIDEO_PROCESSOR_OUTPUT_RATE* /*rate*/,
                                                                           WINBOOL* /*repeat*/,
                                                                           DXGI_RATIONAL* /*custom_rate*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorGetStreamSourceRect(ID3D11VideoProcessor* /*processor*/,
                                                                           UINT /*stream_idx*/,
                                                                           WINBOOL* /*enabled*/,
                                                                           RECT* /*rect*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorGetStreamDestRect(ID3D11VideoProcessor* /*processor*/,
                                                                         UINT /*stream_idx*/,
                                                                         WINBOOL* /*enabled*/,
                                                                         RECT* /*rect*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorGetStreamAlpha(ID3D11VideoProcessor* /*processor*/,
                                                                      UINT /*stream_idx*/,
                                                                      WINBOOL* /*enabled*/,
                                                                      float* /*alpha*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorGetStreamPalette(ID3D11VideoProcessor* /*processor*/,
                                                                        UINT /*stream_idx*/,
                                                                        UINT /*entry_count*/,
                                                                        UINT* /*entries*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorGetStreamPixelAspectRatio(ID3D11VideoProcessor* /*processor*/,
                                                                                 UINT /*stream_idx*/,
                                                                                 WINBOOL* /*enabled*/,
                                                                                 DXGI_RATIONAL* /*src_aspect_ratio*/,
                                                                                 DXGI_RATIONAL* /*dst_aspect_ratio*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorGetStreamLumaKey(ID3D11VideoProcessor* /*processor*/,
                                                                        UINT /*stream_idx*/,
                                                                        WINBOOL* /*enabled*/,
                                                                        float* /*lower*/,
                                                                        float* /*upper*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE
StubVideoContext::VideoProcessorGetStreamStereoFormat(ID3D11VideoProcessor* /*processor*/,
                                                      UINT /*stream_idx*/,
                                                      WINBOOL* /*enabled*/,
                                                      D3D11_VIDEO_PROCESSOR_STEREO_FORMAT* /*format*/,
                                                      WINBOOL* /*left_view_frame0*/,
                                                      WINBOOL* /*base_view_frame0*/,
                                                      D3D11_VIDEO_PROCESSOR_STEREO_FLIP_MODE* /*flip_mode*/,
                                                      int* /*mono_offset*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorGetStreamAutoProcessingMode(ID3D11VideoProcessor* /*processor*/,
                                                                                   UINT /*stream_idx*/,
                                                                                   WINBOOL* /*enabled*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorGetStreamFilter(ID3D11VideoProcessor* /*processor*/,
                                                                       UINT /*stream_idx*/,
                                                                       D3D11_VIDEO_PROCESSOR_FILTER /*filter*/,
                                                                       WINBOOL* /*enabled*/,
                                                                       int* /*level*/) {
    ++unexpectedCalls;
}

HRESULT STDMETHODCALLTYPE StubVideoContext::VideoProcessorGetStreamExtension(ID3D11VideoProcessor* /*processor*/,
                                                                             UINT /*stream_idx*/,
                                                                             const GUID* /*guid*/,
                                                                             UINT /*data_size*/,
                                                                             void* /*data*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE StubVideoContext::VideoProcessorBlt(ID3D11VideoProcessor* /*processor*/,
                                                              ID3D11VideoProcessorOutputView* /*view*/,
                                                              UINT /*frame_idx*/,
                                                              UINT /*stream_count*/,
                                                              const D3D11_VIDEO_PROCESSOR_STREAM* /*streams*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE StubVideoContext::NegotiateCryptoSessionKeyExchange(ID3D11CryptoSession* /*session*/,
                                                                              UINT /*data_size*/,
                                                                              void* /*data*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

void STDMETHODCALLTYPE StubVideoContext::EncryptionBlt(ID3D11CryptoSession* /*session*/,
                                                       ID3D11Texture2D* /*src_surface*/,
                                                       ID3D11Texture2D* /*dst_surface*/,
                                                       UINT /*iv_size*/,
                                                       void* /*iv*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::DecryptionBlt(ID3D11CryptoSession* /*session*/,
                                                       ID3D11Texture2D* /*src_surface*/,
                                                       ID3D11Texture2D* /*dst_surface*/,
                                                       D3D11_ENCRYPTED_BLOCK_INFO* /*block_info*/,
                                                       UINT /*key_size*/,
                                                       const void* /*key*/,
                                                       UINT /*iv_size*/,
                                                       void* /*iv*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::StartSessionKeyRefresh(ID3D11CryptoSession* /*session*/,
                                                                UINT /*random_number_size*/,
                                                                void* /*random_number*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::FinishSessionKeyRefresh(ID3D11CryptoSession* /*session*/) {
    ++unexpectedCalls;
}

HRESULT STDMETHODCALLTYPE StubVideoContext::GetEncryptionBltKey(ID3D11CryptoSession* /*session*/,
                                                                UINT /*key_size*/,
                                                                void* /*key*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE
StubVideoContext::NegotiateAuthenticatedChannelKeyExchange(ID3D11AuthenticatedChannel* /*channel*/,
                                                           UINT /*data_size*/,
                                                           void* /*data*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE StubVideoContext::QueryAuthenticatedChannel(ID3D11AuthenticatedChannel* /*channel*/,
                                                                      UINT /*input_size*/,
                                                                      const void* /*input*/,
                                                                      UINT /*output_size*/,
                                                                      void* /*output*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE
StubVideoContext::ConfigureAuthenticatedChannel(ID3D11AuthenticatedChannel* /*channel*/,
                                                UINT /*input_size*/,
                                                const void* /*input*/,
                                                D3D11_AUTHENTICATED_CONFIGURE_OUTPUT* /*output*/) {
    ++unexpectedCalls;
    return E_NOTIMPL;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorSetStreamRotation(ID3D11VideoProcessor* /*processor*/,
                                                                         UINT /*stream_idx*/,
                                                                         WINBOOL /*enable*/,
                                                                         D3D11_VIDEO_PROCESSOR_ROTATION /*rotation*/) {
    ++unexpectedCalls;
}

void STDMETHODCALLTYPE StubVideoContext::VideoProcessorGetStreamRotation(ID3D11VideoProcessor* /*processor*/,
                                                                         UINT /*stream_idx*/,
                                                                         WINBOOL* /*enable*/,
                                                                         D3D11_VIDEO_PROCESSOR_ROTATION* /*rotation*/) {
    ++unexpectedCalls;
}
