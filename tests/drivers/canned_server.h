// A small HTTP server for tests, on 127.0.0.1 and a port of its own: each
// GET or form POST is handed to the reply function with its decoded "query"
// parameter (from the URL or the body),
// and its answer goes back with "Connection: close". It can also take
// requests and never answer them, and stop and start listening again on
// the same port. Its thread sleeps in poll until there is work.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace canned {

struct Reply {
    int status = 200;
    std::string body;
};

class Server {
public:
    using Handler = std::function<Reply(const std::string& path, const std::string& query)>;

    Server() {
        if (pipe(wake_) != 0) return;
        Listen(0);
        thread_ = std::thread([this] { Run(); });
    }
    ~Server() {
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
        }
        Wake();
        thread_.join();
        for (int fd : {listen_, wake_[0], wake_[1]})
            if (fd >= 0) close(fd);
    }

    int Port() const { return port_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void OnRequest(Handler h) {
        std::lock_guard<std::mutex> g(lock_);
        handler_ = std::move(h);
    }
    // Requests from now on are read and left unanswered (true), or answered.
    void Hang(bool on) {
        std::lock_guard<std::mutex> g(lock_);
        hang_ = on;
    }
    // Stops listening (connections are refused) or listens again, same port.
    void Refuse(bool on) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (on && listen_ >= 0) {
                shutdown(listen_, SHUT_RDWR);  // refused from now on, even while poll still holds it
                close(listen_);
                listen_ = -1;
            } else if (!on && listen_ < 0) {
                Listen(port_);
            }
        }
        Wake();
    }
    // The queries answered or taken so far.
    std::vector<std::string> Queries() {
        std::lock_guard<std::mutex> g(lock_);
        return queries_;
    }
    // Waits until n queries have been answered or taken; false if that
    // does not happen within the limit.
    bool WaitForQueries(size_t n, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> g(lock_);
        return asked_.wait_for(g, limit, [&] { return answered_ >= n; });
    }

private:
    void Listen(int port) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        if (bind(listen_, (sockaddr*)&a, sizeof a) != 0 || listen(listen_, 16) != 0) {
            close(listen_);
            listen_ = -1;
            return;
        }
        socklen_t len = sizeof a;
        getsockname(listen_, (sockaddr*)&a, &len);
        port_ = ntohs(a.sin_port);
    }

    void Wake() {
        char c = 0;
        ssize_t n = write(wake_[1], &c, 1);
        (void)n;
    }

    static std::string Decode(const std::string& s) {
        std::string out;
        for (size_t i = 0; i < s.size(); i++) {
            if (s[i] == '+') out += ' ';
            else if (s[i] == '%' && i + 2 < s.size()) {
                out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else out += s[i];
        }
        return out;
    }

    struct Conn {
        int fd;
        std::string in;
        bool hung = false;
    };

    // true: the connection is done with
    bool Serve(Conn& c) {
        size_t end = c.in.find("\r\n\r\n");
        if (end == std::string::npos || c.hung) return false;
        std::string head = c.in.substr(0, end + 2);
        size_t length = 0;
        for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
            std::string field = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
            if (field.size() > 15 && strncasecmp(field.c_str(), "content-length:", 15) == 0)
                length = std::stoul(field.substr(15));
        }
        if (c.in.size() < end + 4 + length) return false;  // the body is still coming
        std::string line = c.in.substr(0, c.in.find("\r\n"));
        std::string target = line.substr(line.find(' ') + 1);
        target = target.substr(0, target.find(' '));
        std::string path = target.substr(0, target.find('?')), query;
        std::string form = line.rfind("POST ", 0) == 0 ? c.in.substr(end + 4, length) : target.substr(path.size());
        form = "&" + (form.empty() || form[0] != '?' ? form : form.substr(1));
        size_t q = form.find("&query=");
        if (q != std::string::npos) query = Decode(form.substr(q + 7, form.find('&', q + 1) - q - 7));
        Handler h;
        {
            std::lock_guard<std::mutex> g(lock_);
            queries_.push_back(query);
            if (hang_) {
                c.hung = true;
                answered_++;
                asked_.notify_all();
                return false;
            }
            h = handler_;
        }
        Reply r = h ? h(path, query) : Reply{404, "not found"};
        struct Answered {  // counted once the reply is on its way
            Server& s;
            ~Answered() {
                {
                    std::lock_guard<std::mutex> g(s.lock_);
                    s.answered_++;
                }
                s.asked_.notify_all();
            }
        } answered{*this};
        std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: application/json\r\n" +
                          "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
        for (size_t off = 0; off < out.size();) {
            ssize_t n = send(c.fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += size_t(n);
        }
        return true;
    }

    void Run() {
        std::vector<Conn> conns;
        for (;;) {
            std::vector<pollfd> fds;
            int lfd;
            {
                std::lock_guard<std::mutex> g(lock_);
                if (stop_) break;
                lfd = listen_;
            }
            fds.push_back({wake_[0], POLLIN, 0});
            fds.push_back({lfd, POLLIN, 0});
            for (Conn& c : conns) fds.push_back({c.fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) {
                char buf[64];
                ssize_t n = read(wake_[0], buf, sizeof buf);
                (void)n;
            }
            std::vector<Conn> keep;
            for (size_t i = 0; i < conns.size(); i++) {
                Conn& c = conns[i];
                bool done = false;
                if (fds[i + 2].revents) {
                    char buf[4096];
                    ssize_t n = recv(c.fd, buf, sizeof buf, 0);
                    if (n <= 0) done = true;
                    else {
                        c.in.append(buf, size_t(n));
                        done = Serve(c);
                    }
                }
                if (done) close(c.fd);
                else keep.push_back(c);
            }
            // taken after the others, whose places in fds are those of conns
            if (lfd >= 0 && (fds[1].revents & POLLIN)) {
                int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) keep.push_back({fd, ""});
            }
            conns.swap(keep);
        }
        for (Conn& c : conns) close(c.fd);
    }

    std::mutex lock_;
    Handler handler_;
    bool hang_ = false, stop_ = false;
    std::vector<std::string> queries_;
    size_t answered_ = 0;
    std::condition_variable asked_;
    int listen_ = -1, port_ = 0;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace canned
