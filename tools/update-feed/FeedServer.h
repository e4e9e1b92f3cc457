#pragma once

#include <QObject>
#include <QString>
#include <QTcpServer>

namespace tarvo::tools {

// Serves the files of a folder over plain HTTP on loopback: GET only, one request per
// connection, 404 for anything that is not a regular file beneath the folder.
class FeedServer : public QObject {
    Q_OBJECT
public:
    explicit FeedServer(QString folder, QObject* parent = nullptr);

    // Listens on 127.0.0.1; port 0 takes a free one. False when the port is taken.
    bool listen(quint16 port = 0);
    quint16 port() const { return server_.serverPort(); }
    // How many requests for this path (e.g. "/a/feed.json") were answered.
    int requestsFor(const QString& path) const;

private:
    void accept();

    QString folder_;
    QTcpServer server_;
    QHash<QString, int> requests_;
};

}  // namespace tarvo::tools
