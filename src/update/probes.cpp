// Version, trust and signer probes on a file. Sit on the version-resource
// functions, WinVerifyTrust with its provider helpers, and crypt32 for the
// signer certificate's usage and key digest, all three DLLs bound at run time
// from the system folder; used by the update run for the gate and the check
// of the new updater. Each DLL is bound once, on first use, and stays loaded
// until the process's static teardown.
#include "update/probes.h"

#include "download/system_library.h"
#include "download/unique_handle.h"
#include "update/signer_pin_rules.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstring>
#include <memory>
#include <new>

#ifndef QUARN_SIGNER_PIN
#define QUARN_SIGNER_PIN ""
#endif

namespace {

// The build's pins: SHA-1 digests of the allowed signers' public keys.
constexpr char kSignerPins[] = QUARN_SIGNER_PIN;

// One system DLL's entry points, bound all or nothing on first use; Get()
// answers null when the DLL or one export is missing, and the probe then
// answers "no version" or "not trusted".
template <typename Api>
class LazyBinding {
public:
    const Api* Get() {
        if (!tried_) {
            tried_ = true;
            module_.Reset(LoadSystemLibrary(Api::kName));
            bound_ = module_ && api_.Bind(module_.Get());
        }
        return bound_ ? &api_ : nullptr;
    }

private:
    UniqueModule module_;
    Api api_;
    bool tried_ = false;
    bool bound_ = false;
};

// One system DLL's entry points as a struct: a member per export, named
// after it and typed with its real declaration, and Bind(), which fills them
// all or answers false. EXPORTS(X) lists the exports, X(name) each.
#define QUARN_EXPORT_SLOT(fn) decltype(&::fn) fn = nullptr;
#define QUARN_EXPORT_BIND(fn) &&BindExport(m, #fn, fn)
#define QUARN_SYSTEM_API(Api, dll, EXPORTS)                              \
    struct Api {                                                        \
        static constexpr const wchar_t* kName = dll;                    \
        EXPORTS(QUARN_EXPORT_SLOT)                                      \
        bool Bind(HMODULE m) { return true EXPORTS(QUARN_EXPORT_BIND); } \
    }

#define VERSION_EXPORTS(X) X(GetFileVersionInfoSizeW) X(GetFileVersionInfoW) X(VerQueryValueW)
QUARN_SYSTEM_API(VersionApi, L"version.dll", VERSION_EXPORTS);

#define WINTRUST_EXPORTS(X)                                                          \
    X(WinVerifyTrust) X(WTHelperProvDataFromStateData) X(WTHelperGetProvSignerFromChain) \
    X(WTHelperGetProvCertFromChain)
QUARN_SYSTEM_API(WintrustApi, L"wintrust.dll", WINTRUST_EXPORTS);

// Only a build with pins loads it.
#define CRYPT32_EXPORTS(X) X(CertGetEnhancedKeyUsage) X(CryptHashPublicKeyInfo)
QUARN_SYSTEM_API(Crypt32Api, L"crypt32.dll", CRYPT32_EXPORTS);

#undef CRYPT32_EXPORTS
#undef WINTRUST_EXPORTS
#undef VERSION_EXPORTS
#undef QUARN_SYSTEM_API
#undef QUARN_EXPORT_BIND
#undef QUARN_EXPORT_SLOT

// Written and read by the thread that runs the probes (the program has one).
LazyBinding<VersionApi> versionApi;
LazyBinding<WintrustApi> wintrustApi;
LazyBinding<Crypt32Api> crypt32Api;

// The verification request; only the state action differs between the plain
// verdict and the one whose signer is then examined.
struct TrustRequest {
    WINTRUST_FILE_INFO file = {};
    WINTRUST_DATA data = {};
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

    TrustRequest(const wchar_t* path, DWORD stateAction) {
        file.cbStruct = sizeof file;
        file.pcwszFilePath = path;
        // Up to and including dwUIContext: the size the oldest supported
        // systems know.
        data.cbStruct = offsetof(WINTRUST_DATA, dwUIContext) + sizeof data.dwUIContext;
        data.dwUIChoice = WTD_UI_NONE;
        data.fdwRevocationChecks = WTD_REVOKE_NONE;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &file;
        data.dwStateAction = stateAction;
        data.dwProvFlags = WTD_REVOCATION_CHECK_NONE;
        data.dwUIContext = WTD_UICONTEXT_EXECUTE;
    }
    // TRUST_E_PROVIDER_UNKNOWN when wintrust.dll cannot be bound: no verdict
    // is a refusal.
    LONG Verify() {
        const WintrustApi* api = wintrustApi.Get();
        if (!api) return TRUST_E_PROVIDER_UNKNOWN;
        return api->WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    }
};

// Holds the verification's state until the provider data has been read;
// the closing call is owed whatever the verdict was.
class VerifiedState {
public:
    explicit VerifiedState(const wchar_t* path) : request_(path, WTD_STATEACTION_VERIFY) {
        status_ = request_.Verify();
    }
    ~VerifiedState() {
        request_.data.dwStateAction = WTD_STATEACTION_CLOSE;
        request_.Verify();
    }
    VerifiedState(const VerifiedState&) = delete;
    VerifiedState& operator=(const VerifiedState&) = delete;

    // The certificate that made the (first) signature, or null.
    PCCERT_CONTEXT SignerCertificate() const {
        // A verdict of 0 means the DLL was bound.
        const WintrustApi* api = wintrustApi.Get();
        if (status_ != ERROR_SUCCESS || !api || !request_.data.hWVTStateData) return nullptr;
        CRYPT_PROVIDER_DATA* provider = api->WTHelperProvDataFromStateData(request_.data.hWVTStateData);
        if (!provider) return nullptr;
        CRYPT_PROVIDER_SGNR* signer = api->WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
        if (!signer) return nullptr;
        // Index 0 of the chain is the signer's own certificate.
        CRYPT_PROVIDER_CERT* certificate = api->WTHelperGetProvCertFromChain(signer, 0);
        return certificate ? certificate->pCert : nullptr;
    }

private:
    TrustRequest request_;
    LONG status_ = 0;
};

// The certificate's own extended key usage extension lists code signing. A
// certificate without the extension is valid for every use in CryptoAPI's
// eyes; here it is refused, since the pin means "this key, for code".
bool HasCodeSigningUsage(const Crypt32Api& crypt32, PCCERT_CONTEXT certificate) {
    DWORD size = 0;
    if (!crypt32.CertGetEnhancedKeyUsage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size) ||
        size < sizeof(CERT_ENHKEY_USAGE)) {
        return false;
    }
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
    if (!block) return false;
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(block.get());
    if (!crypt32.CertGetEnhancedKeyUsage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, usage, &size)) {
        return false;
    }
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_CODE_SIGNING) == 0) return true;
    }
    return false;
}

// SHA-1 of the DER SubjectPublicKeyInfo: the same digest whatever
// certificate carries the key, and an algorithm XP SP2 has.
bool HasPinnedKey(const Crypt32Api& crypt32, PCCERT_CONTEXT certificate) {
    std::uint8_t digest[signer_pin::kDigestBytes] = {};
    DWORD size = sizeof digest;
    if (!crypt32.CryptHashPublicKeyInfo(0, CALG_SHA1, 0, X509_ASN_ENCODING,
                                &certificate->pCertInfo->SubjectPublicKeyInfo, digest, &size) ||
        size != sizeof digest) {
        return false;
    }
    return signer_pin::IsPinnedDigest(kSignerPins, digest);
}

}  // namespace

bool GetFileVersionWords(const wchar_t* path, DWORD* fileVersionMS, DWORD* fileVersionLS) {
    bool found = false;
    const VersionApi* api = versionApi.Get();
    DWORD size = api ? api->GetFileVersionInfoSizeW(path, nullptr) : 0;
    if (size != 0) {
        std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
        VS_FIXEDFILEINFO* info = nullptr;
        UINT infoLength = 0;
        if (block && api->GetFileVersionInfoW(path, 0, size, block.get()) &&
            api->VerQueryValueW(block.get(), L"\\", reinterpret_cast<void**>(&info), &infoLength) && info &&
            infoLength >= sizeof *info) {
            *fileVersionMS = info->dwFileVersionMS;
            *fileVersionLS = info->dwFileVersionLS;
            found = true;
        }
    }
    // Callers read no error from this probe, whatever happened.
    SetLastError(0);
    return found;
}

DWORD GetPackedFileVersion(const wchar_t* path) {
    DWORD fileVersionMS = 0;
    DWORD fileVersionLS = 0;
    if (!GetFileVersionWords(path, &fileVersionMS, &fileVersionLS)) return 0;
    return version::PackVersion(fileVersionMS, fileVersionLS);
}

bool IsFileTrusted(const wchar_t* path) {
    TrustRequest request(path, WTD_STATEACTION_IGNORE);
    return request.Verify() == ERROR_SUCCESS;
}

bool IsSignerPinned() { return kSignerPins[0] != '\0'; }

SignerPin CheckSignerPin(const wchar_t* path) {
    if (!IsSignerPinned()) return SignerPin::NotPinned;
    const Crypt32Api* crypt32 = crypt32Api.Get();
    if (!crypt32) return SignerPin::NotMatched;
    VerifiedState state(path);
    PCCERT_CONTEXT certificate = state.SignerCertificate();
    if (!certificate || !HasCodeSigningUsage(*crypt32, certificate) || !HasPinnedKey(*crypt32, certificate)) {
        return SignerPin::NotMatched;
    }
    return SignerPin::Matched;
}

bool IsAcceptedUpdater(const wchar_t* path) {
    if (!IsFileTrusted(path)) return false;
    if (CheckSignerPin(path) == SignerPin::NotMatched) return false;
    DWORD fileVersionMS = 0;
    DWORD fileVersionLS = 0;
    return GetFileVersionWords(path, &fileVersionMS, &fileVersionLS) &&
           version::IsAcceptedNewVersion(fileVersionMS, fileVersionLS);
}
