#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// A scripted HTTP/1.1 server for tests, on 127.0.0.1 with a port of the
// system's choosing, serving one connection at a time on its own thread.
// Every accepted connection takes the next queued reply (the default reply
// once the queue is empty). Every wait is bounded and ends on stop().
//
//   LoopbackHttpServer server;
//   server.enqueue(LoopbackHttpServer::Reply::answer("ok").after(200));
//   const Result<QString> page = fetcher.OpenURL(server.url(QStringLiteral("/rdp/test.php")));
class LoopbackHttpServer {
public:
    enum class Behaviour {
        Answer, // status line, headers, Content-Length, body, then close
        CloseWithoutReply, // read the request, then close without a byte
        CloseAtOnce, // close as soon as the connection is accepted
        NeverReply, // read the request, then hold the connection until the client leaves
    };

    struct Reply {
        static Reply answer(
            const QByteArray &body, int status = 200, const QByteArray &reason = "OK")
        {
            Reply reply;
            reply.body = body;
            reply.status = status;
            reply.reason = reason;
            return reply;
        }
        static Reply without(Behaviour behaviour)
        {
            Reply reply;
            reply.behaviour = behaviour;
            return reply;
        }
        Reply &header(const QByteArray &name, const QByteArray &value)
        {
            headers.emplace_back(name, value);
            return *this;
        }
        Reply &after(int ms)
        {
            delayMs = ms;
            return *this;
        }

        QByteArray body;
        int status = 200;
        QByteArray reason = "OK";
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        int delayMs = 0; // before the reply (or the close)
        Behaviour behaviour = Behaviour::Answer;
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by path.
    QString url(const QString &path = QStringLiteral("/")) const;

    void enqueue(Reply reply);
    void setDefaultReply(Reply reply);

    // Request heads received so far (request line and headers), oldest first.
    QByteArrayList requests() const;
    int connectionCount() const;

    // Ends the serving thread; called by the destructor.
    void stop();

private:
    void serve();
    void handle(int fd, const Reply &reply);
    QByteArray readRequestHead(int fd);
    // Sleeps up to ms, or until fd (when >= 0) is readable, or stop(); false after stop().
    bool waitFor(int fd, int ms);
    Reply nextReply();

    int m_listenFd = -1;
    int m_wakeFd = -1;
    quint16 m_port = 0;
    mutable std::mutex m_mutex;
    std::deque<Reply> m_replies;
    Reply m_defaultReply;
    QByteArrayList m_requests;
    int m_connections = 0;
    std::thread m_thread;
};
