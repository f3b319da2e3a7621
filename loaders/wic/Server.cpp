// The in-process server: the class factory of the decoder and the encoder,
// and the entries COM calls (DllGetClassObject, DllCanUnloadNow).
#include "Codec.h"
#include "RlWicGuids.h"

namespace rlwic {

namespace {

// COM's unload question is asked of the module, so these live at its level.
HMODULE g_module;
LONG g_users;
// One context for all the module's objects: a context loads the filter
// DLLs, and a process making decoder after decoder (a thumbnailer, a
// folder view) would load and unload them each time; under wine a process
// doing that aborts after about a thousand rounds.
SRWLOCK g_contextLock = SRWLOCK_INIT;
rlimage_context* g_context;

class ClassFactory final : public ComObject<IClassFactory, &IID_IClassFactory> {
public:
    explicit ClassFactory(REFCLSID clsid)
        : creator_(IsEqualCLSID(clsid, CLSID_RlWicDecoder) ? createDecoder : createEncoder)
    {
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return creator_(iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock)
            moduleAddRef();
        else
            moduleRelease();
        return S_OK;
    }

private:
    HRESULT (*creator_)(REFIID, void**);
};

}  // namespace

void moduleAddRef()
{
    InterlockedIncrement(&g_users);
}
void moduleRelease()
{
    InterlockedDecrement(&g_users);
}
bool moduleInUse()
{
    return InterlockedCompareExchange(&g_users, 0, 0) != 0;
}
HMODULE moduleHandle()
{
    return g_module;
}

HRESULT statusResult(rlimage_status status)
{
    switch (status) {
        case RLIMAGE_OK:
            return S_OK;
        case RLIMAGE_BAD_REQUEST:
            return E_INVALIDARG;
        case RLIMAGE_NO_MEMORY:
            return E_OUTOFMEMORY;
        case RLIMAGE_FILTER_FAILED:
            return WINCODEC_ERR_COMPONENTINITIALIZEFAILURE;
        case RLIMAGE_INPUT_UNREADABLE:
            return WINCODEC_ERR_STREAMREAD;
        case RLIMAGE_UNKNOWN_TYPE:
            return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
        case RLIMAGE_NO_SUCH_PAGE:
            return WINCODEC_ERR_FRAMEMISSING;
        case RLIMAGE_OUTPUT_FAILED:
            return WINCODEC_ERR_STREAMWRITE;
        default:
            return WINCODEC_ERR_BADIMAGE;  // damaged, cut, too large, not bilevel
    }
}

HRESULT sharedContext(rlimage_context** context)
{
    Hold hold(&g_contextLock);
    if (!g_context) {
        HRESULT result = statusResult(rlimage_context_new(nullptr, &g_context, nullptr, 0));
        if (FAILED(result)) return result;
    }
    *context = g_context;
    return S_OK;
}

HRESULT componentInfo(REFCLSID clsid, REFIID iid, void** info)
{
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    IWICImagingFactory* factory = nullptr;
    HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(result)) return result;
    IWICComponentInfo* component = nullptr;
    result = factory->CreateComponentInfo(clsid, &component);
    if (SUCCEEDED(result)) {
        result = component->QueryInterface(iid, info);
        component->Release();
    }
    factory->Release();
    return result;
}

}  // namespace rlwic

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        rlwic::g_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_RlWicDecoder) && !IsEqualCLSID(clsid, CLSID_RlWicEncoder))
        return CLASS_E_CLASSNOTAVAILABLE;
    return rlwic::guarded([&] {
        rlwic::ClassFactory* factory = new rlwic::ClassFactory(clsid);
        HRESULT result = factory->QueryInterface(iid, object);
        factory->Release();
        return result;
    });
}

STDAPI DllCanUnloadNow()
{
    rlwic::Hold hold(&rlwic::g_contextLock);
    if (rlwic::moduleInUse()) return S_FALSE;
    rlimage_context_free(rlwic::g_context);
    rlwic::g_context = nullptr;
    return S_OK;
}

}  // extern "C"
