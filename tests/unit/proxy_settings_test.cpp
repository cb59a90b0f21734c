// The product's proxy settings: the Windows entry points of the password
// decoding, and LoadProxySettings against real setup.ini files in a temporary
// installation folder, with the settings lines it prints captured from the
// runtime's standard output.
#include "download/context.h"
#include "update/proxy_settings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The decoding itself is tabled natively; here only what the two Windows
// entry points add: the in-out length and the result as an int.
TEST(ProxySettingsDecoders, CarryTheLengthAndTheResult) {
    // text is the Base64 input, capacity the in-out length passed in, result the int returned, and
    // length the value the call leaves in the in-out length.
    struct Case {
        const char* text;
        DWORD capacity;
        int result;
        DWORD length;
    } cases[] = {{"YWJj", 16, 0, 3}, {"YWJjZA", 16, 87, 3}, {"YWJjZGVm", 5, 122, 6}};
    for (const auto& c : cases) {
        unsigned char out[16] = {};
        // The length goes in as the capacity and is read back as the result length. In the third
        // case it comes back as 6 with a capacity of 5, while the second case returns non-zero but
        // still reports 3.
        DWORD length = c.capacity;
        EXPECT_EQ(c.result, Base64Decode(c.text, out, length)) << c.text;
        EXPECT_EQ(c.length, length) << c.text;
    }
    // 32766 is passed for a zeroed buffer of 32768, so the text stays terminated. The call returns
    // non-zero yet writes the password, and both are checked.
    std::vector<wchar_t> clear(32768, L'\0');
    EXPECT_EQ(87, DecodeNetPassword(L"B?c2VjcmV0MQ", clear.data(), 32766));
    EXPECT_EQ(std::wstring(L"secret"), std::wstring(clear.data()));
}

// Everything written to the runtime's standard output between Start and Stop.
class StdoutCapture {
public:
    // Flushes first so earlier output still reaches the real stdout. It keeps a duplicate of the
    // original descriptor for Stop, puts the file onto descriptor 1 of the runtime, then closes
    // the now redundant file descriptor.
    void Start() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + L"quarn-stdout-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
        std::fflush(stdout);
        int fd = _wopen(path_.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
        ASSERT_NE(-1, fd);
        saved_ = _dup(_fileno(stdout));
        _dup2(fd, _fileno(stdout));
        _close(fd);
    }
    // Restores stdout, reads the capture in binary, deletes the file and drops every '\r', so
    // expected text written with "\n" compares equal whatever line ends the output carried.
    std::string Stop() {
        std::fflush(stdout);
        _dup2(saved_, _fileno(stdout));
        _close(saved_);
        std::string text;
        if (FILE* f = _wfopen(path_.c_str(), L"rb")) {
            char chunk[4096];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
            std::fclose(f);
        }
        DeleteFileW(path_.c_str());
        std::string lines;
        for (char ch : text) {
            if (ch != '\r') lines += ch;
        }
        return lines;
    }

private:
    std::wstring path_;
    int saved_ = -1;
};

// The proxy fields of downloadContext, either set before a load or expected after it. The string
// pointers point at literals.
struct ContextState {
    ProxyMode mode;
    const wchar_t* host;
    int port;
    const wchar_t* user;
    const wchar_t* password;
    bool ntlm;
};

class LoadProxySettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp));
        root_ = std::wstring(temp) + L"quarn-install-" + std::to_wstring(GetCurrentProcessId());
        // The result is ignored, so a root left by an earlier run of the same process id is
        // reused.
        CreateDirectoryW(root_.c_str(), nullptr);
    }
    // Files go first, then folders in reverse creation order, so each Setup folder is empty and
    // removed before its case folder. installFolder is cleared so no later test sees this one.
    void TearDown() override {
        for (const std::wstring& f : created_) DeleteFileW(f.c_str());
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) RemoveDirectoryW(it->c_str());
        RemoveDirectoryW(root_.c_str());
        installFolder.clear();
    }

    // A fresh installation folder per case: the profile functions may cache a
    // file by name, and two writes can share one modification time.
    void Install(const char* ini) {
        std::wstring folder = root_ + L"\\case" + std::to_wstring(++serial_);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        folders_.push_back(folder);
        installFolder = folder;
        // With nullptr the case folder exists but has no Setup subfolder, which is the "no
        // settings file" case.
        if (!ini) return;
        std::wstring setup = folder + L"\\Setup";
        ASSERT_TRUE(CreateDirectoryW(setup.c_str(), nullptr));
        folders_.push_back(setup);
        std::wstring file = setup + L"\\setup.ini";
        FILE* f = _wfopen(file.c_str(), L"wb");
        ASSERT_NE(nullptr, f);
        // The file is opened in binary, so the "\r\n" in the text reaches the file unchanged.
        std::fwrite(ini, 1, std::strlen(ini), f);
        std::fclose(f);
        created_.push_back(file);
    }

    // The auth mode is always reset to kAuthBasic and the token cleared, so the auth mode and
    // token each case expects can only come from the load.
    static void Prepare(const ContextState& s) {
        downloadContext.proxyMode = s.mode;
        downloadContext.authMode = kAuthBasic;
        downloadContext.proxyHost = s.host;
        downloadContext.proxyPort = s.port;
        downloadContext.proxyUser = s.user;
        downloadContext.proxyPassword = s.password;
        downloadContext.proxyAuthToken.clear();
        downloadContext.useNtlm = s.ntlm;
    }

    // Runs LoadProxySettings and returns what it printed.
    static std::string Load() {
        StdoutCapture capture;
        capture.Start();
        int result = LoadProxySettings();
        std::string printed = capture.Stop();
        EXPECT_EQ(0, result);
        return printed;
    }

    std::wstring root_;
    std::vector<std::wstring> folders_;
    std::vector<std::wstring> created_;
    int serial_ = 0;
};

bool WininetOnSearchPath() {
    wchar_t found[MAX_PATH];
    wchar_t* filePart = nullptr;
    // A null path makes SearchPathW use the system search order. A non-zero result means the DLL
    // was found.
    return SearchPathW(nullptr, L"wininet.dll", nullptr, MAX_PATH, found, &filePart) != 0;
}

// kConfigured holds values the settings file may leave in place, and kBare starts a case with
// nothing set.
const ContextState kConfigured = {kProxyHttp, L"keep.test", 81, L"olduser", L"oldpw", true};
const ContextState kBare = {kProxyHttp, L"", 0, L"", L"", false};

TEST_F(LoadProxySettingsTest, SettingsFileTable) {
    ASSERT_TRUE(WininetOnSearchPath()) << "these cases expect the Internet settings as the fallback";
    struct Case {
        const char* name;
        const char* ini;  // nullptr: no settings file at all
        ContextState before;
        ContextState after;
        AuthMode auth;
        const char* token;   // Base64 of "user:password" built from what arrived
        const char* lines;   // exactly what is printed
        std::vector<const char*> secrets;  // must never be printed
    } cases[] = {
        {"no settings file", nullptr, kConfigured,
         {kProxyIE, L"keep.test", 81, L"olduser", L"oldpw", false}, kAuthOther, "b2xkdXNlcjpvbGRwdw==",
         "PULLAR: Proxy keep.test:81\n"
         "PULLAR: Type: use IE settings\n"
         "PULLAR: Auth: another authentication, use WinInet\n"
         "PULLAR: Proxy l/p: olduser/***\n",
         {"oldpw"}},
        {"no NetAcc in Common", "[Other]\r\nNetAcc=2\r\n[Common]\r\nNetIP=other.test\r\nNetPort=8000\r\n",
         kConfigured, {kProxyIE, L"keep.test", 81, L"olduser", L"oldpw", false}, kAuthOther,
         "b2xkdXNlcjpvbGRwdw==",
         "PULLAR: Proxy keep.test:81\n"
         "PULLAR: Type: use IE settings\n"
         "PULLAR: Auth: another authentication, use WinInet\n"
         "PULLAR: Proxy l/p: olduser/***\n",
         {"oldpw"}},
        {"HTTP proxy, plain password",
         "[Common]\r\nNetAcc=2\r\nNetIP=proxy.test\r\nNetPort=3128\r\nNetUser=alice\r\nNetPwd=s3cret!\r\n", kBare,
         {kProxyHttp, L"proxy.test", 3128, L"alice", L"s3cret!", false}, kAuthNone, "YWxpY2U6czNjcmV0IQ==",
         "PULLAR: Proxy proxy.test:3128\n"
         "PULLAR: Type: standard HTTP proxy (rfc2616,2617)\n"
         "PULLAR: Auth: no authentication\n",
         {"s3cret"}},
        {"HTTP proxy keeps what the file does not give", "[Common]\r\nNetAcc=2\r\n", kConfigured,
         {kProxyHttp, L"keep.test", 81, L"olduser", L"oldpw", false}, kAuthNone, "b2xkdXNlcjpvbGRwdw==",
         "PULLAR: Proxy keep.test:81\n"
         "PULLAR: Type: standard HTTP proxy (rfc2616,2617)\n"
         "PULLAR: Auth: no authentication\n"
         "PULLAR: Proxy l/p: olduser/***\n",
         {"oldpw"}},
        {"SOCKS without a port", "[Common]\r\nNetAcc=3\r\nNetIP=socks.test\r\n", kBare,
         {kProxySocks, L"socks.test", 1080, L"", L"", false}, kAuthNone, "Og==",
         "PULLAR: Proxy socks.test:1080\n"
         "PULLAR: Type: SOCKS proxy (rfc1928,1929)\n"
         "PULLAR: Auth: no authentication\n",
         {}},
        {"UseNTLM=5 and an encoded password",
         "[Common]\r\nNetAcc=2\r\nNetIP=proxy.test\r\nNetPort=8080\r\nUseNTLM=5\r\nNetUser=bob\r\n"
         "NetPwd=B?Y2Fm6SE=\r\n",
         kBare, {kProxyHttp, L"proxy.test", 8080, L"bob", L"caf\u00e9!", true}, kAuthNone, "Ym9iOmNhZukh",
         "PULLAR: Proxy proxy.test:8080\n"
         "PULLAR: Type: standard HTTP proxy (rfc2616,2617)\n"
         "PULLAR: Auth: NTLM\n",
         {"Y2Fm6SE", "caf"}},
        {"\"b?\" alone empties the password", "[Common]\r\nNetAcc=0\r\nNetPwd=b?\r\n", kConfigured,
         {kProxyDirect, L"keep.test", 81, L"olduser", L"", false}, kAuthNone, "b2xkdXNlcjo=",
         "PULLAR: Proxy keep.test:81\n"
         "PULLAR: Type: no proxy\n"
         "PULLAR: Auth: no authentication\n"
         "PULLAR: Proxy l/p: olduser/***\n",
         {"oldpw"}},
    };
    // Install comes before Prepare and Load, so the load reads this case's folder and starts from
    // this case's context.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install(c.ini);
        Prepare(c.before);
        std::string printed = Load();
        EXPECT_EQ(c.after.mode, downloadContext.proxyMode);
        EXPECT_EQ(c.auth, downloadContext.authMode);
        EXPECT_EQ(std::wstring(c.after.host), downloadContext.proxyHost);
        EXPECT_EQ(c.after.port, downloadContext.proxyPort);
        EXPECT_EQ(c.after.ntlm, downloadContext.useNtlm);
        EXPECT_EQ(std::wstring(c.after.user), downloadContext.proxyUser);
        EXPECT_EQ(std::wstring(c.after.password), downloadContext.proxyPassword);
        EXPECT_EQ(std::string(c.token), downloadContext.proxyAuthToken);
        EXPECT_EQ(std::string(c.lines), printed);
        // Each secret fragment must be absent from the output. The password is printed only as
        // "***".
        for (const char* secret : c.secrets) {
            EXPECT_EQ(std::string::npos, printed.find(secret)) << "printed a password: " << secret;
        }
    }
}

// Wine always has wininet.dll on the search path, so this one is disabled
// here: the scenario tier runs it in a copy of the prefix without the file.
TEST_F(LoadProxySettingsTest, DISABLED_WithoutWininetTheModeStaysInvalid) {
    // Fails at once on a system where the DLL is found, since the expected invalid mode depends on
    // it being absent.
    ASSERT_FALSE(WininetOnSearchPath()) << "needs a system without wininet.dll on the search path";
    Install("[Common]\r\nNetIP=direct.test\r\nNetPort=8081\r\n");
    Prepare(kConfigured);
    std::string printed = Load();
    // With no NetAcc and no wininet.dll, the mode is kProxyInvalid and the auth kAuthNone, while
    // host and port still come from the file.
    EXPECT_EQ(kProxyInvalid, downloadContext.proxyMode);
    EXPECT_EQ(kAuthNone, downloadContext.authMode);
    EXPECT_EQ(L"direct.test", downloadContext.proxyHost);
    EXPECT_EQ(8081, downloadContext.proxyPort);
    EXPECT_EQ("PULLAR: Proxy direct.test:8081\n"
              "PULLAR: Type: Invalid\n"
              "PULLAR: Auth: no authentication\n"
              "PULLAR: Proxy l/p: olduser/***\n",
              printed);
}

}  // namespace
