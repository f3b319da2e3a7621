// rlfilterwic.dll inside: the WIC decoder and encoder over librlimage's C API,
// the module's count of live objects, and how a library status becomes an
// HRESULT. Every COM method returns an HRESULT and lets no C++ exception out:
// the codec runs inside other programs (Explorer, Photos, any WIC client).
#ifndef RLFILTER_LOADERS_WIC_CODEC_H
#define RLFILTER_LOADERS_WIC_CODEC_H

#include <new>

#include <wincodec.h>
#include <windows.h>

#include "rlimage.h"

namespace rlwic {

// The class factory's products, answering for `iid`.
HRESULT createDecoder(REFIID iid, void** object);
HRESULT createEncoder(REFIID iid, void** object);

// DllCanUnloadNow's count: every live object and class factory lock. COM
// asks the module, not an object, so this one count is the module's own.
void moduleAddRef();
void moduleRelease();
bool moduleInUse();
// The DLL itself, for its path in the registry and its neighbours.
HMODULE moduleHandle();

// The library's statuses as WIC names them: damage is WINCODEC_ERR_BADIMAGE.
HRESULT statusResult(rlimage_status status);

// Runs `body` (returning an HRESULT); an allocation that throws is
// E_OUTOFMEMORY and anything else E_UNEXPECTED, never an exception in the host.
template <class Body>
HRESULT guarded(Body body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// The module's one context, loading the filter beside rlimage.dll (the
// codec's own folder) at first use; it stays until DllCanUnloadNow finds no
// object left, so objects use it and never free it.
HRESULT sharedContext(rlimage_context** context);

// The factory's info object of one of our classes (GetDecoderInfo, GetEncoderInfo).
HRESULT componentInfo(REFCLSID clsid, REFIID iid, void** info);

// A one-interface COM object's reference count and the module's count with it.
class RefCount {
public:
    RefCount() { moduleAddRef(); }
    ~RefCount() { moduleRelease(); }
    ULONG add() { return ULONG(InterlockedIncrement(&count_)); }
    ULONG release() { return ULONG(InterlockedDecrement(&count_)); }

private:
    LONG count_ = 1;
};

// IUnknown for an object of one interface, `*Iid` (and `*Base`, the
// interface it extends, where there is one): created with one reference,
// deleted at the last Release.
template <class Interface, const IID* Iid, const IID* Base = &IID_IUnknown>
class ComObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, *Base) && !IsEqualIID(iid, *Iid))
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<Interface*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.add(); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG left = refs_.release();
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~ComObject() = default;

private:
    RefCount refs_;
};

// An exclusive lock held for a scope: objects are ThreadingModel Both.
class Hold {
public:
    explicit Hold(SRWLOCK* lock) : lock_(lock) { AcquireSRWLockExclusive(lock_); }
    ~Hold() { ReleaseSRWLockExclusive(lock_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    SRWLOCK* lock_;
};

}  // namespace rlwic

#endif
