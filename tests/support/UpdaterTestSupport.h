#pragma once
// Helpers of the updater's tests: temporary folders, fixtures made at test
// time (a small PE image with a version resource, a CA with a code-signing
// certificate, signed ELF and PE images), and demo-service as a child process.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/SignatureTrailer.h"
#include "tests/support/TemporaryFolder.h"

namespace updater_test {

namespace fs = std::filesystem;

inline std::string Quote(const fs::path& p) {
    gchar* q = g_shell_quote(p.c_str());
    std::string s = q;
    g_free(q);
    return s;
}

inline void Run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// What `command` (run by the shell) prints on its standard output.
inline std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

using testing_support::TempDir;

// A PE32+ image with one resource section holding a VS_VERSIONINFO whose
// fixed part carries `ms` and `ls` (no version resource when `withVersion` is false).
inline std::string MakePe(std::uint32_t ms, std::uint32_t ls, bool withVersion = true) {
    std::string pe(0x400, '\0');
    auto put = [&pe](std::size_t at, std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) pe[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    struct Field {
        std::size_t at;
        std::uint64_t value;
        int width;
    };
    constexpr std::size_t opt = 0x58, section = opt + 240;
    const Field headers[] = {
        {0x3C, 0x40, 4},                                               // PE header offset
        {0x44, 0x8664, 2}, {0x46, 1, 2}, {0x54, 240, 2}, {0x56, 0x22, 2},  // machine, sections, optional size, flags
        {opt, 0x20B, 2},                                               // PE32+
        {opt + 16, 0x1000, 4}, {opt + 20, 0x1000, 4},                  // entry point, base of code
        {opt + 24, 0x140000000, 8},                                    // image base
        {opt + 32, 0x1000, 4}, {opt + 36, 0x200, 4},                   // section and file alignment
        {opt + 48, 6, 2}, {opt + 56, 0x2000, 4}, {opt + 60, 0x200, 4}, // subsystem version, image and header size
        {opt + 68, 2, 2},                                              // GUI subsystem
        {opt + 72, 0x100000, 8}, {opt + 80, 0x1000, 8},                // stack reserve and commit
        {opt + 88, 0x100000, 8}, {opt + 96, 0x1000, 8},                // heap reserve and commit
        {opt + 108, 16, 4},                                            // data directories
        {section + 8, 0x58 + 92, 4}, {section + 12, 0x1000, 4},        // .rsrc: virtual size and address
        {section + 16, 0x200, 4}, {section + 20, 0x200, 4},            // raw size and offset
        {section + 36, 0x40000040, 4},                                 // initialised data, readable
    };
    pe[0] = 'M';
    pe[1] = 'Z';
    pe.replace(0x40, 4, std::string("PE\0\0", 4));
    pe.replace(section, 5, ".rsrc");
    for (const auto& f : headers) put(f.at, f.value, f.width);
    if (!withVersion) return pe;
    constexpr std::size_t r = 0x200, v = r + 0x58;  // resource tree, then the version block
    const Field resources[] = {
        {opt + 112 + 2 * 8, 0x1000, 4}, {opt + 112 + 2 * 8 + 4, 0x58 + 92, 4},  // resource directory entry
        {r + 14, 1, 2}, {r + 16, 16, 4}, {r + 20, 0x80000000u | 0x18, 4},        // type RT_VERSION
        {r + 0x18 + 14, 1, 2}, {r + 0x18 + 16, 1, 4}, {r + 0x18 + 20, 0x80000000u | 0x30, 4},  // name 1
        {r + 0x30 + 14, 1, 2}, {r + 0x30 + 16, 0x409, 4}, {r + 0x30 + 20, 0x48, 4},            // language
        {r + 0x48, 0x1000 + 0x58, 4}, {r + 0x48 + 4, 92, 4},                     // data entry
        {v, 92, 2}, {v + 2, 52, 2},                                              // VS_VERSIONINFO sizes
        {v + 40, 0xFEEF04BD, 4}, {v + 44, 0x10000, 4},                           // VS_FIXEDFILEINFO
        {v + 48, ms, 4}, {v + 52, ls, 4}, {v + 56, ms, 4}, {v + 60, ls, 4},      // file and product version
    };
    for (const auto& f : resources) put(f.at, f.value, f.width);
    const char16_t key[] = u"VS_VERSION_INFO";
    for (std::size_t i = 0; i < std::size(key); ++i) put(v + 6 + 2 * i, key[i], 2);
    return pe;
}

// Rewrites the version words of the "Velora" ELF note of a program file.
inline void PatchElfVersion(const fs::path& file, std::uint32_t ms, std::uint32_t ls) {
    std::string bytes = ReadFile(file);
    const std::string note("\x07\0\0\0\x08\0\0\0\x01\0\0\0Velora\0\0", 20);
    const auto at = bytes.find(note);
    if (at == std::string::npos) throw std::runtime_error("no version note in " + file.string());
    for (int i = 0; i < 4; ++i) {
        bytes[at + 20 + i] = static_cast<char>((ms >> (8 * i)) & 0xFF);
        bytes[at + 24 + i] = static_cast<char>((ls >> (8 * i)) & 0xFF);
    }
    WriteFile(file, bytes);
}

// A certificate authority with one code-signing certificate, made with the openssl command.
struct SigningAuthority {
    fs::path caCert, signerCert, signerKey;
    fs::path caKey;

    // `usage`: the signer's extended key usage (codeSigning, or serverAuth for a web server's certificate).
    SigningAuthority(const fs::path& folder, const std::string& name, const std::string& usage = "codeSigning") {
        fs::create_directories(folder);
        caKey = folder / (name + "-ca.key");
        const fs::path csr = folder / (name + ".csr"), ext = folder / (name + ".ext");
        caCert = folder / (name + "-ca.pem");
        signerCert = folder / (name + "-signer.pem");
        signerKey = folder / (name + "-signer.key");
        Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + name + " CA' -keyout " + Quote(caKey) +
            " -out " + Quote(caCert) +
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
        Run("openssl req -newkey rsa:2048 -nodes -subj '/O=Velora Tests/CN=" + name + " signer' -keyout " + Quote(signerKey) +
            " -out " + Quote(csr));
        WriteFile(ext, "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=" + usage + "\n");
        Run("openssl x509 -req -days 2 -in " + Quote(csr) + " -CA " + Quote(caCert) + " -CAkey " + Quote(caKey) +
            " -CAcreateserial -extfile " + Quote(ext) + " -out " + Quote(signerCert));
    }

    // Appends a module signature: PKCS#7 DER, the 12-byte record, the magic.
    void SignElf(const fs::path& in, const fs::path& out) const {
        const fs::path der = out.string() + ".p7s";
        Run("openssl smime -sign -binary -noattr -outform DER -in " + Quote(in) + " -signer " + Quote(signerCert) +
            " -inkey " + Quote(signerKey) + " -out " + Quote(der));
        const std::string signature = ReadFile(der);
        fs::remove(der);
        WriteFile(out, ReadFile(in) + signature +
                           platform::EncodeSignatureTrailer(static_cast<std::uint32_t>(signature.size())));
    }

    // A CRL of this CA (PEM) that revokes `revoked` (none when empty), written to `out`.
    void WriteCrl(const fs::path& out, const fs::path& revoked = {}) const {
        const fs::path folder = out.parent_path() / (out.filename().string() + ".ca");
        fs::create_directories(folder);
        WriteFile(folder / "index.txt", "");
        WriteFile(folder / "ca.cnf", "[ca]\ndefault_ca = d\n[d]\ndatabase = " + (folder / "index.txt").string() +
                                         "\ndefault_md = sha256\ndefault_crl_days = 2\n");
        const std::string ca = "openssl ca -batch -config " + Quote(folder / "ca.cnf") + " -cert " + Quote(caCert) +
                               " -keyfile " + Quote(caKey);
        if (!revoked.empty()) Run(ca + " -revoke " + Quote(revoked));
        Run(ca + " -gencrl -out " + Quote(out));
    }

    // Signs `in` with a detached DER signature written to `out`.
    void SignDetached(const fs::path& in, const fs::path& out) const {
        Run("openssl cms -sign -binary -noattr -outform DER -in " + Quote(in) + " -signer " + Quote(signerCert) +
            " -inkey " + Quote(signerKey) + " -out " + Quote(out));
    }

    void SignPe(const fs::path& in, const fs::path& out) const {
        Run("osslsigncode sign -certs " + Quote(signerCert) + " -key " + Quote(signerKey) + " -h sha256 -in " +
            Quote(in) + " -out " + Quote(out));
    }
};

// demo-service on a free port of 127.0.0.1, ended with the object.
class DemoService {
public:
    DemoService(const fs::path& program, const fs::path& workFolder, const fs::path& updateDir,
                std::vector<std::string> extra = {})
        : portFile_(workFolder / "port"), log_(workFolder / "requests.log") {
        fs::remove(portFile_);
        std::vector<std::string> args = {program.string(), "--port-file", portFile_.string(), "--log", log_.string(),
                                         "--update-dir", updateDir.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const fs::path out = workFolder / "demo-service.out";
        pid_ = fork();
        if (pid_ == 0) {
            if (!freopen(out.c_str(), "w", stdout)) _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(portFile_) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        port_ = std::atoi(ReadFile(portFile_).c_str());
        if (port_ <= 0) throw std::runtime_error("demo-service did not start");
    }
    ~DemoService() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    int Port() const { return port_; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string Requests() const { return ReadFile(log_); }

private:
    fs::path portFile_, log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A program started with extra environment variables, in a process group of
// its own with whatever it starts (the engine's helpers, a browser Ostrig
// starts); the whole group is killed if still running at the end.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid_ > 0) setpgid(pid_, pid_);  // also here, so that it holds before either side runs on
    }
    ~ChildProcess() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGKILL);
        if (!exited_) waitpid(pid_, nullptr, 0);
    }
    // True once no process of the group is left (the program and all it started).
    bool WaitForGroupToEnd(std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (!WaitForExit(std::chrono::milliseconds(0), status) || kill(-pid_, 0) == 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    pid_t Pid() const { return pid_; }
    // Every thread's stack of the running program (gdb), for a test that
    // found it hung: what it waits for is the first thing a fix needs.
    std::string ThreadStacks() const {
        return Output("timeout 60 gdb -nx -batch -p " + std::to_string(pid_) + " -ex 'thread apply all bt' 2>&1");
    }
    // The exit status; on a time-out the test fails with the program's stacks.
    std::optional<int> WaitOrDescribe(std::chrono::milliseconds timeout) {
        const auto status = Wait(timeout);
        if (!status) ADD_FAILURE() << "still running after " << timeout.count() << " ms:\n" << ThreadStacks();
        return status;
    }
    // The exit status, or nothing when the program still runs after `timeout`.
    std::optional<int> Wait(std::chrono::milliseconds timeout) {
        int status = 0;
        const bool done = WaitForExit(timeout, status);
        if (!done) return std::nullopt;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Asks the program to end, as the desktop does at logout.
    void Terminate() { kill(pid_, SIGTERM); }
    void Kill() {
        kill(pid_, SIGKILL);
        int status = 0;
        WaitForExit(std::chrono::seconds(10), status);
    }

private:
    bool WaitForExit(std::chrono::milliseconds timeout, int& status) {
        if (exited_) return true;
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        exited_ = true;
        return true;
    }
    pid_t pid_ = -1;
    bool exited_ = false;
};

// The environment `env` for a run that a test kills on purpose. Under the
// sanitizers its exit-time leak check is off: that check stops the program's
// threads from a helper task, and a kill in the middle leaves that task
// reporting threads it can no longer read, an empty or half report, never a
// finding. The runs that end by themselves keep the check. Without it, the
// whole allocation stacks that the leak suppressions match are not needed
// either: the quick frame-pointer walk on each allocation makes such a run's
// start (GTK, the engine) several times faster, and every other finding is
// still reported, with our own frames in its stacks.
inline std::vector<std::pair<std::string, std::string>> ForKilledRun(
    std::vector<std::pair<std::string, std::string>> env = {}) {
    if (const char* options = std::getenv("ASAN_OPTIONS"))
        env.emplace_back("ASAN_OPTIONS", std::string(options) + ":detect_leaks=0:fast_unwind_on_malloc=1");
    return env;
}

// Waits for `done` up to `timeout`, sleeping in between; true when it came.
template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds timeout, std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

struct IndexedFile {
    std::string content;
    std::string version;  // empty: none
};

// A release index of the files `filesByName` (manifest name -> file),
// written as `dir`/index.txt and signed by `authority` as `dir`/index.sig.
// `expiresIn`: seconds from now (negative: already expired).
inline void WriteReleaseIndex(const fs::path& dir, const SigningAuthority& authority,
                              const std::map<std::string, IndexedFile>& filesByName, std::uint64_t serial = 1,
                              std::int64_t expiresIn = 3600) {
    const std::int64_t now = static_cast<std::int64_t>(g_get_real_time() / G_USEC_PER_SEC);
    std::string index = "velora-release-index 1\nserial " + std::to_string(serial) + "\nmade " + std::to_string(now - 60) +
                        "\nexpires " + std::to_string(now + expiresIn) + "\n";
    for (const auto& [name, file] : filesByName) {
        gchar* sha = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(file.content.data()),
                                                 file.content.size());
        index += "file " + std::to_string(file.content.size()) + " " + sha + " " +
                 (file.version.empty() ? "-" : file.version) + " " + name + "\n";
        g_free(sha);
    }
    fs::create_directories(dir);
    WriteFile(dir / "index.txt", index);
    authority.SignDetached(dir / "index.txt", dir / "index.sig");
}

// The same for the manifest `dir`/v.php as demo-service serves it: each name
// with the content of the file under `dir`/files its "{base}/update/files/" URL
// names (empty when there is none), and the manifest's version.
inline void WriteReleaseIndexForManifest(const fs::path& dir, const SigningAuthority& authority, std::uint64_t serial = 1) {
    std::map<std::string, IndexedFile> contents;
    std::istringstream manifest(ReadFile(dir / "v.php"));
    const std::string prefix = "{base}/update/files/";
    for (std::string line; std::getline(manifest, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Names in the tests' manifests hold no bar; a quoted one loses its quotes.
        const auto bar1 = line.find('|'), bar2 = line.find('|', bar1 + 1);
        if (bar1 == std::string::npos || bar2 == std::string::npos) continue;
        std::string name = line.substr(0, bar1);
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
        const std::string version = line.substr(bar1 + 1, bar2 - bar1 - 1),
                          url = line.substr(bar2 + 1);
        const fs::path file = dir / "files" / (url.starts_with(prefix) ? url.substr(prefix.size()) : std::string());
        contents[name] = {url.starts_with(prefix) && fs::is_regular_file(file) ? ReadFile(file) : std::string(), version};
    }
    WriteReleaseIndex(dir, authority, contents, serial);
}

}  // namespace updater_test
