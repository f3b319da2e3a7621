// DllRegisterServer and DllUnregisterServer: the keys WIC looks codecs up by
// (each class's CLSID key, its instance key under the decoder or encoder
// category), .rl's PerceivedType and Explorer's thumbnail handler for it
// (the Photo Thumbnail Provider, which draws any file a WIC decoder opens).
// All under HKEY_CLASSES_ROOT, which stores them in HKLM\Software\Classes
// for an administrator's regsvr32. Unregistering removes exactly these.
#include <stdint.h>

#include <string>
#include <vector>

#include <olectl.h>

#include "Codec.h"
#include "RlWicGuids.h"

namespace rlwic {

namespace {

const wchar_t* const CATID_DECODERS = L"{7ED96837-96F0-4812-B211-F13C24117ED3}";
const wchar_t* const CATID_ENCODERS = L"{AC757296-3522-4E11-9862-C17BE5A1767E}";
// IThumbnailProvider's shell extension slot, and the Photo Thumbnail Provider.
const wchar_t* const THUMBNAIL_SLOT = L"{e357fccd-a995-4576-b01f-234630154e96}";
const wchar_t* const PHOTO_THUMBNAILS = L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}";
const wchar_t* const EXTENSION = L".rl";
const wchar_t* const MIME_TYPE = L"image/x-rlfilter";
const wchar_t* const AUTHOR = L"The rlfilter developers";
const wchar_t* const VERSION = L"" RLWIC_VERSION;

// The header's first eight bytes: the word 0x0908, any length word, the data
// type (9 run lengths, 24 Group 4) and a zero word, all little-endian.
const BYTE PATTERN_RUN_LENGTH[8] = {0x08, 0x09, 0, 0, 9, 0, 0, 0};
const BYTE PATTERN_GROUP4[8] = {0x08, 0x09, 0, 0, 24, 0, 0, 0};
const BYTE PATTERN_MASK[8] = {0xff, 0xff, 0, 0, 0xff, 0xff, 0xff, 0xff};

std::wstring guidText(REFGUID guid)
{
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

std::wstring modulePath()
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(moduleHandle(), path.data(), DWORD(path.size()));
        if (length == 0) return std::wstring();
        if (length < path.size()) return std::wstring(path.data(), length);
        if (path.size() >= 32768) return std::wstring();
        path.resize(path.size() * 2);
    }
}

// One value under HKEY_CLASSES_ROOT\key (created if absent); name "" is the default value.
LONG setValue(const std::wstring& key, const wchar_t* name, DWORD type, const void* data, DWORD size)
{
    HKEY handle;
    LONG result = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  &handle, nullptr);
    if (result != ERROR_SUCCESS) return result;
    result = RegSetValueExW(handle, *name ? name : nullptr, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(handle);
    return result;
}

LONG setText(const std::wstring& key, const wchar_t* name, const std::wstring& text)
{
    return setValue(key, name, REG_SZ, text.c_str(), DWORD((text.size() + 1) * sizeof(wchar_t)));
}

LONG setNumber(const std::wstring& key, const wchar_t* name, DWORD number)
{
    return setValue(key, name, REG_DWORD, &number, sizeof number);
}

LONG makeKey(const std::wstring& key)
{
    HKEY handle;
    LONG result =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &handle, nullptr);
    if (result == ERROR_SUCCESS) RegCloseKey(handle);
    return result;
}

// Every step's result kept until the first failure.
struct Steps {
    LONG result = ERROR_SUCCESS;
    void operator+=(LONG step)
    {
        if (result == ERROR_SUCCESS) result = step;
    }
};

// A class's key: what both the decoder and the encoder carry.
void writeClass(Steps& steps, REFCLSID clsid, const wchar_t* name, const wchar_t* category,
                const std::wstring& dll)
{
    std::wstring id = guidText(clsid);
    std::wstring key = L"CLSID\\" + id;
    steps += setText(key, L"", name);
    steps += setText(key, L"FriendlyName", name);
    steps += setText(key, L"Author", AUTHOR);
    steps += setText(key, L"Version", VERSION);
    steps += setText(key, L"ContainerFormat", guidText(GUID_RlWicContainerFormat));
    steps += setText(key, L"Vendor", guidText(GUID_RlWicVendor));
    steps += setText(key, L"FileExtensions", EXTENSION);
    steps += setText(key, L"MimeTypes", MIME_TYPE);
    steps += setNumber(key, L"SupportAnimation", 0);
    steps += setNumber(key, L"SupportChromakey", 0);
    steps += setNumber(key, L"SupportLossless", 1);
    steps += setNumber(key, L"SupportMultiframe", 0);
    steps += makeKey(key + L"\\Formats\\" + guidText(GUID_WICPixelFormatBlackWhite));
    steps += setText(key + L"\\InprocServer32", L"", dll);
    steps += setText(key + L"\\InprocServer32", L"ThreadingModel", L"Both");
    std::wstring instance = std::wstring(L"CLSID\\") + category + L"\\Instance\\" + id;
    steps += setText(instance, L"CLSID", id);
    steps += setText(instance, L"FriendlyName", name);
}

void writePattern(Steps& steps, const std::wstring& key, const BYTE* pattern)
{
    steps += setNumber(key, L"Position", 0);
    steps += setNumber(key, L"Length", 8);
    steps += setValue(key, L"Pattern", REG_BINARY, pattern, 8);
    steps += setValue(key, L"Mask", REG_BINARY, PATTERN_MASK, 8);
}

// The key, its values and every key under it; absent is done already.
LONG deleteTree(const std::wstring& key)
{
    LONG result = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

// Removes a key that holds nothing any more: .rl and its ShellEx may hold
// other programs' entries, which stay.
LONG deleteIfEmpty(const std::wstring& key)
{
    HKEY handle;
    LONG result = RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle);
    if (result == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (result != ERROR_SUCCESS) return result;
    DWORD keys = 0, values = 0;
    result = RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values, nullptr,
                              nullptr, nullptr, nullptr);
    RegCloseKey(handle);
    if (result != ERROR_SUCCESS || keys != 0 || values != 0) return result;
    result = RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

LONG deleteValue(const std::wstring& key, const wchar_t* name)
{
    HKEY handle;
    LONG result = RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_SET_VALUE, &handle);
    if (result == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (result != ERROR_SUCCESS) return result;
    result = RegDeleteValueW(handle, name);
    RegCloseKey(handle);
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

LONG unregisterAll()
{
    Steps steps;
    std::wstring decoder = guidText(CLSID_RlWicDecoder);
    std::wstring encoder = guidText(CLSID_RlWicEncoder);
    std::wstring extension = EXTENSION;
    steps += deleteTree(L"CLSID\\" + decoder);
    steps += deleteTree(L"CLSID\\" + encoder);
    steps += deleteTree(std::wstring(L"CLSID\\") + CATID_DECODERS + L"\\Instance\\" + decoder);
    steps += deleteTree(std::wstring(L"CLSID\\") + CATID_ENCODERS + L"\\Instance\\" + encoder);
    steps += deleteTree(extension + L"\\ShellEx\\" + THUMBNAIL_SLOT);
    steps += deleteIfEmpty(extension + L"\\ShellEx");
    steps += deleteValue(extension, L"PerceivedType");
    steps += deleteIfEmpty(extension);
    return steps.result;
}

LONG registerAll()
{
    std::wstring dll = modulePath();
    if (dll.empty()) return ERROR_BAD_PATHNAME;
    Steps steps;
    writeClass(steps, CLSID_RlWicDecoder, L"rlfilter Decoder", CATID_DECODERS, dll);
    std::wstring patterns = L"CLSID\\" + guidText(CLSID_RlWicDecoder) + L"\\Patterns";
    writePattern(steps, patterns + L"\\0", PATTERN_RUN_LENGTH);
    writePattern(steps, patterns + L"\\1", PATTERN_GROUP4);
    writeClass(steps, CLSID_RlWicEncoder, L"rlfilter Encoder", CATID_ENCODERS, dll);
    std::wstring extension = EXTENSION;
    steps += setText(extension, L"PerceivedType", L"image");
    steps += setText(extension + L"\\ShellEx\\" + THUMBNAIL_SLOT, L"", PHOTO_THUMBNAILS);
    return steps.result;
}

}  // namespace

}  // namespace rlwic

extern "C" {

STDAPI DllRegisterServer()
{
    return rlwic::guarded([] {
        LONG result = rlwic::registerAll();
        if (result == ERROR_SUCCESS) return S_OK;
        rlwic::unregisterAll();  // nothing half-registered
        return HRESULT_FROM_WIN32(result);
    });
}

STDAPI DllUnregisterServer()
{
    return rlwic::guarded([] { return HRESULT_FROM_WIN32(rlwic::unregisterAll()); });
}

}  // extern "C"
