// tests/mva/web_test.cpp: mva web serves the page's files from its folder on 127.0.0.1, with the
// types a browser needs, and nothing else: no path out of the folder, no link out of it, no other
// kind of file; a folder without the page, or a port in use, gets a message and status 1.
#include "tests/mva/mvatest.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>

namespace {

// mva web running as a child of the test, with the address it printed.
struct server {
    pid_t pid = -1;
    int port = 0;
    std::string said;

    explicit server(const std::vector<std::string>& arguments)
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<char*> argv = {(char*)MVA_PROGRAM, (char*)"web"};
            for (const auto& a : arguments)
                argv.push_back((char*)a.c_str());
            argv.push_back(nullptr);
            execv(MVA_PROGRAM, argv.data());
            _exit(127);
        }
        close(out[1]);
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            said += c;
        close(out[0]);
        const size_t at = said.find("http://127.0.0.1:");
        if (at != std::string::npos)
            port = atoi(said.c_str() + at + 17);
    }
    ~server()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

struct answer {
    int status = 0;
    std::string type, body;
};

// One request as the bytes are given, the path not tidied by any client.
answer request(int port, const std::string& method, const std::string& path)
{
    answer a;
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(sock, (sockaddr*)&address, sizeof address) != 0) {
        close(sock);
        return a;
    }
    const std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                             (method == "POST" ? "Content-Length: 0\r\n" : "") + "\r\n";
    if (write(sock, text.data(), text.size()) != (ssize_t)text.size()) {
        close(sock);
        return a;
    }
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = read(sock, buffer, sizeof buffer)) > 0;)
        all.append(buffer, n);
    close(sock);
    if (all.compare(0, 9, "HTTP/1.1 ") == 0)
        a.status = atoi(all.c_str() + 9);
    const size_t type = all.find("Content-Type: ");
    if (type != std::string::npos)
        a.type = all.substr(type + 14, all.find("\r\n", type) - type - 14);
    const size_t body = all.find("\r\n\r\n");
    if (body != std::string::npos)
        a.body = all.substr(body + 4);
    return a;
}

void writetext(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(web, servesthepagesfilesandnothingelse)
{
    const std::string top = tempfolder();
    const std::string page = top + "/page";
    ASSERT_EQ(mkdir(page.c_str(), 0755), 0);
    writetext(page + "/index.html", "<!DOCTYPE html>page");
    writetext(page + "/page.js", "'use strict';");
    writetext(page + "/mva.wasm", std::string("\0asm", 4));
    writetext(page + "/favicon.svg", "<svg/>");
    writetext(page + "/notes.txt", "not a file of the page");
    writetext(page + "/.hidden.js", "hidden");
    writetext(top + "/secret.js", "outside");
    ASSERT_EQ(symlink("../secret.js", (page + "/link.js").c_str()), 0);
    ASSERT_EQ(mkdir((page + "/sub").c_str(), 0755), 0);
    writetext(page + "/sub/deep.js", "below");

    server web({"--dir", page, "--port", "0", "--no-browser"});
    ASSERT_GT(web.port, 0) << web.said;
    EXPECT_NE(web.said.find(" at http://127.0.0.1:"), std::string::npos) << web.said;

    const struct {
        const char* method;
        const char* path;
        int status;
        const char* type;  // null: not served
        const char* body;
    } cases[] = {
        {"GET", "/", 200, "text/html; charset=utf-8", "<!DOCTYPE html>page"},
        {"GET", "/index.html", 200, "text/html; charset=utf-8", "<!DOCTYPE html>page"},
        {"GET", "/page.js", 200, "text/javascript; charset=utf-8", "'use strict';"},
        {"GET", "/favicon.svg", 200, "image/svg+xml", "<svg/>"},
        {"HEAD", "/page.js", 200, "text/javascript; charset=utf-8", ""},
        {"GET", "/notes.txt", 404, nullptr, nullptr},
        {"GET", "/.hidden.js", 404, nullptr, nullptr},
        {"GET", "/link.js", 404, nullptr, nullptr},
        {"GET", "/sub/deep.js", 404, nullptr, nullptr},
        {"GET", "/../secret.js", 404, nullptr, nullptr},
        {"GET", "/%2e%2e/secret.js", 404, nullptr, nullptr},
        {"GET", "/..%2fsecret.js", 404, nullptr, nullptr},
        {"GET", "/missing.js", 404, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const answer a = request(web.port, c.method, c.path);
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
        if (c.type) {
            EXPECT_EQ(a.type, c.type) << c.path;
            EXPECT_EQ(a.body, c.body) << c.path;
        } else {
            EXPECT_EQ(a.body.find("outside"), std::string::npos) << c.path;
            EXPECT_EQ(a.body.find("below"), std::string::npos) << c.path;
        }
    }
    const answer wasm = request(web.port, "GET", "/mva.wasm");
    EXPECT_EQ(wasm.type, "application/wasm");
    EXPECT_EQ(wasm.body, std::string("\0asm", 4));
    EXPECT_NE(request(web.port, "POST", "/index.html").status, 200);

    // A second server on the same port is refused, not let share it.
    const runresult again =
        runmva({"web", "--dir", page, "--port", std::to_string(web.port), "--no-browser"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("cannot listen on 127.0.0.1 port " + std::to_string(web.port)),
              std::string::npos)
        << again.err;
}

TEST(web, afolderwithoutthepageisrefused)
{
    const std::string empty = tempfolder();
    const runresult r = runmva({"web", "--dir", empty, "--port", "0", "--no-browser"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("holds no page (index.html and mva.wasm)"), std::string::npos) << r.err;
}

}  // namespace
