/*
 * Answers HTTP GET requests on loopback from the files beneath one folder and counts, per path,
 * those it served. Each new connection gets a readyRead handler that gathers the request in a
 * property of the socket until the blank line has come, then writes one reply and closes.
 * Everything is driven by signals, so the server needs a running event loop after listen.
 */
#include "tools/update-feed/FeedServer.h"

#include "platform/apps/Manifest.h"
#include "platform/core/FileAccess.h"

#include <QTcpSocket>
#include <QUrl>

namespace tarvo::tools {
namespace {

// A request line and a few headers; anything longer is no request for a feed.
constexpr qsizetype kMaxRequestBytes = 16 * 1024;
// The largest file served: an update archive.
constexpr qint64 kMaxServedBytes = 1024LL * 1024 * 1024;

QByteArray reply(int status, const QByteArray& reason, const QByteArray& type, const QByteArray& body) {
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

FeedServer::FeedServer(QString folder, QObject* parent) : QObject(parent), folder_(std::move(folder)) {
    connect(&server_, &QTcpServer::newConnection, this, &FeedServer::accept);
}

bool FeedServer::listen(quint16 port) { return server_.listen(QHostAddress::LocalHost, port); }

int FeedServer::requestsFor(const QString& path) const { return requests_.value(path); }

void FeedServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // Bytes that arrive after the reply was written must not start a second one.
            if (socket->property("answered").toBool()) {
                return;
            }
            QByteArray request = socket->property("request").toByteArray() + socket->readAll();
            if (request.size() > kMaxRequestBytes) {
                socket->abort();
                return;
            }
            socket->setProperty("request", request);
            if (!request.contains("\r\n\r\n")) {
                return;
            }
            socket->setProperty("answered", true);
            const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
            // QUrl drops a query: "/a/feed.json?x=1" is looked up and counted as "/a/feed.json".
            const QString path = line.size() == 3 ? QUrl(QString::fromLatin1(line[1])).path() : QString();
            QByteArray answer = reply(404, "Not Found", "text/plain", "not found\n");
            if (line.size() == 3 && line[0] == "GET" && plat::Manifest::isContainedPath(path.mid(1))) {
                if (const auto body = plat::readSmallFile(folder_ + path, kMaxServedBytes)) {
                    // Only files that were served are counted; a request that ends in 404 leaves
                    // the count as it was.
                    ++requests_[path];
                    const QByteArray type =
                        path.endsWith(QLatin1String(".json")) ? "application/json" : "application/octet-stream";
                    answer = reply(200, "OK", type, *body);
                }
            }
            socket->write(answer);
            // Closes only after the queued answer is written; abort would drop it.
            socket->disconnectFromHost();
        });
    }
}

}  // namespace tarvo::tools
