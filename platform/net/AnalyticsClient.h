#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

namespace plat {

class HttpSession;
class HttpTask;

// The options of the analytics project a client reports to. The application and sender
// identifiers make the options; the rest is set afterwards. None of them is ever logged.
struct AnalyticsOptions {
    AnalyticsOptions(QString applicationId, QString senderId)
        : applicationId(std::move(applicationId)), senderId(std::move(senderId)) {}

    QString applicationId;
    QString senderId;
    QString apiKey;
    QString projectId;
    QString bundleIdentifier;
};

// A usage-analytics client: events by name, with parameters or none, sent in the background.
//
// With an endpoint, events wait in memory and go out in batches, one request at a time, as a JSON
// POST over https (plain http only to loopback, like every request of HttpSession); a batch that
// fails (an error, a status other than 2xx, no byte moving for kRequestTimeoutSeconds, or no end
// within the total limit) is dropped with its events, never sent again. Events logged before `configure` wait for it.
// Without an endpoint (or with one that is not such an address) every event goes to the debug log
// and nothing touches the network: no session is made, no connection opened.
//
// The request: POST <endpoint>, "Content-Type: application/json", the API key (when there is one)
// in "X-Tarvo-Analytics-Key", and the body
//   {"applicationId", "senderId", "projectId", "bundleIdentifier",
//    "events": [{"name", "timestamp" (ms since 1970), "parameters" (only when given)}]}.
//
// Main thread only. Nothing is reported back to the caller of `logEvent`.
class AnalyticsClient : public QObject {
    Q_OBJECT
public:
    // Events wait at most this long for company before their batch leaves: a few user actions a
    // minute make one request, not one each.
    static constexpr std::chrono::milliseconds kDefaultBatchDelay{std::chrono::seconds(30)};
    // A batch leaves at once when it has this many events; well within a small request body.
    static constexpr int kDefaultMaxEventsPerBatch = 50;
    // At most this many events wait in memory. The user's own actions make a few a minute, so
    // this is hours of use while a request hangs until its time-out; beyond it new events are
    // dropped, so an endpoint that never answers cannot grow the process.
    static constexpr int kDefaultMaxQueuedEvents = 500;
    // A request that moves no byte for this long fails (its batch is dropped).
    static constexpr double kRequestTimeoutSeconds = 30.0;
    // A request still unfinished after this long is cancelled (its batch is dropped), so that an
    // endpoint that trickles its reply cannot hold the one request slot, and with it every later
    // event, for good.
    static constexpr std::chrono::milliseconds kDefaultRequestTotalLimit{std::chrono::seconds(60)};

    struct Configuration {
        // Where the events go; empty: nowhere (the debug log only).
        QUrl endpoint;
        std::chrono::milliseconds batchDelay = kDefaultBatchDelay;
        int maxEventsPerBatch = kDefaultMaxEventsPerBatch;
        int maxQueuedEvents = kDefaultMaxQueuedEvents;
        std::chrono::milliseconds requestTotalLimit = kDefaultRequestTotalLimit;
    };

    explicit AnalyticsClient(Configuration configuration, QObject* parent = nullptr);
    ~AnalyticsClient() override;

    // Whether events leave the process (an endpoint of a usable form was given).
    bool sendsEvents() const { return sends_; }

    // Takes the project's options; only the first call counts.
    void configure(const AnalyticsOptions& options);
    bool isConfigured() const { return options_.has_value(); }

    // Returns at once. Parameters or none: none is not the same as an empty map.
    void logEvent(const QString& name, const std::optional<QVariantMap>& parameters = std::nullopt);

    // Sends everything that waits now, batch after batch, without waiting for the batch delay.
    void flush();

    // Events waiting to be sent (not those of the request on its way).
    int queuedEventCount() const { return static_cast<int>(queue_.size()); }

signals:
    // A batch's request ended: delivered (a 2xx reply), or failed and dropped with its events.
    void batchFinished(int eventCount, bool delivered);

private:
    struct Event {
        QString name;
        std::optional<QVariantMap> parameters;
        std::int64_t timestampMs = 0;
    };

    void sendIfDue();
    void sendBatch();
    void finishBatch(int eventCount, bool delivered, const QString& failure);

    const Configuration configuration_;
    bool sends_ = false;
    std::optional<AnalyticsOptions> options_;
    std::deque<Event> queue_;
    bool requestInFlight_ = false;
    bool flushRequested_ = false;
    // Events dropped for the bound since the last line that said so.
    int droppedSinceReported_ = 0;
    QTimer batchTimer_;
    // Cancels the request on its way when it has taken too long.
    QTimer requestLimitTimer_;
    std::shared_ptr<HttpTask> requestInFlightTask_;
    // Made at the first request, so that a client without an endpoint never has one. Last, so
    // that it goes first: its worker is joined before anything its completions reach goes away.
    std::unique_ptr<HttpSession> session_;
};

}  // namespace plat
