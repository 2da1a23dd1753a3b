#pragma once
// The hosted-bank tests' world on 127.0.0.1: a test CA made with OpenSSL's
// command line at run time, HTTPS servers (Python's http.server wrapped in
// ssl) with a certificate for 127.0.0.1 and one for another host name, and
// zip archives written with Python's zipfile. Nothing reaches beyond the
// loopback address.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace velto::https_test {

namespace fs = std::filesystem;

inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// One server process; stopped when destroyed.
class HttpsServer {
public:
    HttpsServer(const fs::path& root, const fs::path& cert, const fs::path& key) {
        // The server reads its port out to us, and exits when its input
        // closes: when this object or the whole test process ends.
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        if (pipe2(in, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            return;
        }
        keepAlive_ = in[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        const std::string args[] = {VELTO_TEST_PYTHON, VELTO_TEST_FIXTURE_SCRIPT,
                                    "serve",           root.string(),
                                    cert.string(),     key.string()};
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, VELTO_TEST_PYTHON, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(in[0]);
        FILE* lines = fdopen(out[0], "r");
        if (lines != nullptr && std::fscanf(lines, "%d", &port_) != 1) port_ = 0;
        if (lines != nullptr) std::fclose(lines);
    }
    ~HttpsServer() {
        if (keepAlive_ >= 0) close(keepAlive_);
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path, const std::string& scheme = "https") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int keepAlive_ = -1; // the write end of the server's input
};

// The CA, the certificates and the served folder, made once per test binary.
class HttpsWorld {
public:
    explicit HttpsWorld(const fs::path& base) : base_(base) {
        fs::remove_all(base_);
        fs::create_directories(served());
        const std::string openssl = VELTO_TEST_OPENSSL;
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        run(openssl + " req -x509" + key + " -days 2 -subj '/CN=Velto Test CA' -keyout " +
            quoted(path("ca.key")) + " -out " + quoted(caFile()) +
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
        issue("local", "subjectAltName=IP:127.0.0.1");
        issue("other", "subjectAltName=DNS:bank.example.org");
    }
    ~HttpsWorld() { fs::remove_all(base_); }

    std::string caFile() const { return path("ca.pem"); }
    std::string path(const std::string& name) const { return (base_ / name).string(); }
    fs::path served() const { return base_ / "served"; }

    // Writes served()/name from fixture entries; returns the zip's SHA-256
    // as Python's hashlib computes it.
    std::string makeZip(const std::string& name, const std::vector<std::string>& entries) const {
        std::string command = std::string(VELTO_TEST_PYTHON) + " " + VELTO_TEST_FIXTURE_SCRIPT +
                              " zip " + quoted((served() / name).string());
        for (const std::string& entry : entries)
            command += " " + quoted(entry);
        FILE* out = popen(command.c_str(), "r");
        char digest[65] = {};
        const bool read = out != nullptr && std::fscanf(out, "%64s", digest) == 1;
        while (out != nullptr && std::fgetc(out) != EOF) {
        } // the rest, so that the writer never meets a closed pipe
        const bool ok = out != nullptr && pclose(out) == 0 && read;
        return ok ? std::string(digest) : std::string();
    }

private:
    void issue(const std::string& name, const std::string& altName) {
        const std::string openssl = VELTO_TEST_OPENSSL;
        run(openssl +
            " req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + name +
            " -keyout " + quoted(path(name + ".key")) + " -out " + quoted(path(name + ".csr")));
        std::FILE* ext = std::fopen(path(name + ".ext").c_str(), "w");
        ASSERT_NE(ext, nullptr);
        std::fputs((altName + "\n").c_str(), ext);
        std::fclose(ext);
        run(openssl + " x509 -req -days 2 -in " + quoted(path(name + ".csr")) + " -CA " +
            quoted(caFile()) + " -CAkey " + quoted(path("ca.key")) + " -CAcreateserial -out " +
            quoted(path(name + ".pem")) + " -extfile " + quoted(path(name + ".ext")));
    }

    fs::path base_;
};

} // namespace velto::https_test
