// Version, trust and signer probes on a file. Sit on the version-resource
// functions, WinVerifyTrust with its provider helpers, and crypt32 for the
// signer certificate's usage and key digest; used by the update run for the
// gate and the check of the new updater.
#include "update/probes.h"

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
    LONG Verify() { return WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data); }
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
        if (status_ != ERROR_SUCCESS || !request_.data.hWVTStateData) return nullptr;
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(request_.data.hWVTStateData);
        if (!provider) return nullptr;
        CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
        if (!signer) return nullptr;
        // Index 0 of the chain is the signer's own certificate.
        CRYPT_PROVIDER_CERT* certificate = WTHelperGetProvCertFromChain(signer, 0);
        return certificate ? certificate->pCert : nullptr;
    }

private:
    TrustRequest request_;
    LONG status_ = 0;
};

// The certificate's own extended key usage extension lists code signing. A
// certificate without the extension is valid for every use in CryptoAPI's
// eyes; here it is refused, since the pin means "this key, for code".
bool HasCodeSigningUsage(PCCERT_CONTEXT certificate) {
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size) ||
        size < sizeof(CERT_ENHKEY_USAGE)) {
        return false;
    }
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
    if (!block) return false;
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(block.get());
    if (!CertGetEnhancedKeyUsage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, usage, &size)) {
        return false;
    }
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_CODE_SIGNING) == 0) return true;
    }
    return false;
}

// SHA-1 of the DER SubjectPublicKeyInfo: the same digest whatever
// certificate carries the key, and an algorithm XP SP2 has.
bool HasPinnedKey(PCCERT_CONTEXT certificate) {
    std::uint8_t digest[signer_pin::kDigestBytes] = {};
    DWORD size = sizeof digest;
    if (!CryptHashPublicKeyInfo(0, CALG_SHA1, 0, X509_ASN_ENCODING,
                                &certificate->pCertInfo->SubjectPublicKeyInfo, digest, &size) ||
        size != sizeof digest) {
        return false;
    }
    return signer_pin::IsPinnedDigest(kSignerPins, digest);
}

}  // namespace

bool GetFileVersionWords(const wchar_t* path, DWORD* fileVersionMS, DWORD* fileVersionLS) {
    bool found = false;
    DWORD size = GetFileVersionInfoSizeW(path, nullptr);
    if (size != 0) {
        std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
        VS_FIXEDFILEINFO* info = nullptr;
        UINT infoLength = 0;
        if (block && GetFileVersionInfoW(path, 0, size, block.get()) &&
            VerQueryValueW(block.get(), L"\\", reinterpret_cast<void**>(&info), &infoLength) && info &&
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
    VerifiedState state(path);
    PCCERT_CONTEXT certificate = state.SignerCertificate();
    if (!certificate || !HasCodeSigningUsage(certificate) || !HasPinnedKey(certificate)) {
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
