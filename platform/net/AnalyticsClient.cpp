/*
 * Queues usage events and posts them as JSON batches, or writes them to the debug log when no
 * usable endpoint was given. An event goes from logEvent to the queue; sendIfDue decides whether a
 * batch leaves now or the delay timer starts, sendBatch builds and starts the request, and
 * finishBatch frees the request slot and asks sendIfDue again. Nothing leaves before configure has
 * supplied the options. The queue, flags and timers belong to the object's thread, so the
 * completion, which runs on the session's worker, posts its result back there.
 */
#include "platform/net/AnalyticsClient.h"

#include "platform/core/Logger.h"
#include "platform/net/HttpSession.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace plat {
namespace {

Logger logger() { return Logger::forCategory(QStringLiteral("AnalyticsClient")); }

// The reply to a batch is a status and perhaps a short text; nothing in it is read.
constexpr std::size_t kMaximumReplyBytes = 16 * 1024;

// https, or plain http to loopback: the only addresses HttpSession would send to anyway, checked
// here so that a client given anything else says so once and sends nothing.
bool isUsableEndpoint(const QUrl& endpoint) {
    if (!endpoint.isValid() || endpoint.host().isEmpty() || !endpoint.userInfo().isEmpty()) return false;
    const QString scheme = endpoint.scheme().toLower();
    return scheme == QLatin1String("https") ||
           (scheme == QLatin1String("http") && HttpSession::isLoopbackHost(endpoint.host()));
}

// Gives the text with its own leading space, so that an event without parameters logs no trailing
// blank, while an empty map still shows as " {}".
QString describeParameters(const std::optional<QVariantMap>& parameters) {
    if (!parameters) return QString();
    return QLatin1Char(' ') +
           QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(*parameters)).toJson(QJsonDocument::Compact));
}

}  // namespace

AnalyticsClient::AnalyticsClient(Configuration configuration, QObject* parent)
    : QObject(parent), configuration_(std::move(configuration)) {
    if (!configuration_.endpoint.isEmpty()) {
        // An empty endpoint skips this and leaves sends_ false without a word; only one that was
        // given and refused is logged as an error.
        sends_ = isUsableEndpoint(configuration_.endpoint);
        if (!sends_) {
            logger().error(
                QStringLiteral("The usage-analytics endpoint is not an https address; usage events go to "
                               "the debug log only"));
        }
    }
    batchTimer_.setSingleShot(true);
    // Calls sendBatch directly: sendIfDue would see a batch that is not full and only start the
    // timer again.
    connect(&batchTimer_, &QTimer::timeout, this, [this] {
        if (!requestInFlight_ && !queue_.empty() && isConfigured()) sendBatch();
    });
    requestLimitTimer_.setSingleShot(true);
    // The cancelled request completes like any failed one, through finishBatch.
    connect(&requestLimitTimer_, &QTimer::timeout, this, [this] {
        if (requestInFlightTask_) requestInFlightTask_->cancel();
    });
}

// Defined here because the header only forward-declares HttpSession, and destroying the unique_ptr
// needs the complete type. Events still queued are not flushed.
AnalyticsClient::~AnalyticsClient() = default;

void AnalyticsClient::configure(const AnalyticsOptions& options) {
    if (options_) {
        logger().notice(QStringLiteral("The usage-analytics client is configured already"));
        return;
    }
    options_ = options;
    // Events logged, or a flush asked for, before this call have waited for the options.
    sendIfDue();
}

void AnalyticsClient::logEvent(const QString& name, const std::optional<QVariantMap>& parameters) {
    if (!sends_) {
        logger().debug(QStringLiteral("Usage event %1%2").arg(name, describeParameters(parameters)));
        return;
    }
    // A negative limit counts as zero; cast unclamped, it would become a huge unsigned bound.
    if (queue_.size() >= static_cast<std::size_t>(std::max(0, configuration_.maxQueuedEvents))) {
        // Only the first drop is logged here; sendBatch reports the total and resets the count.
        if (droppedSinceReported_++ == 0) {
            logger().info(QStringLiteral("%1 usage events wait already; new ones are dropped until they are sent")
                              .arg(queue_.size()));
        }
        return;
    }
    // The time is taken now, so waiting in the queue does not shift it.
    queue_.push_back(Event{name, parameters, QDateTime::currentMSecsSinceEpoch()});
    sendIfDue();
}

void AnalyticsClient::flush() {
    if (!sends_) return;
    // Stays set across batches until the queue is empty: with 120 events and batches of 50,
    // requests of 50, 50 and 20 follow one another.
    flushRequested_ = true;
    sendIfDue();
}

void AnalyticsClient::sendIfDue() {
    // Returning is enough here, since configure and finishBatch both call this again.
    if (!isConfigured() || requestInFlight_) return;
    if (queue_.empty()) {
        // Left set, the flag would send the next event at once in a batch of its own.
        flushRequested_ = false;
        return;
    }
    if (flushRequested_ || queue_.size() >= static_cast<std::size_t>(std::max(1, configuration_.maxEventsPerBatch))) {
        // A running timer is not restarted, so the delay counts from the first waiting event and a
        // steady trickle cannot postpone the batch.
        sendBatch();
    } else if (!batchTimer_.isActive()) {
        batchTimer_.start(configuration_.batchDelay);
    }
}

void AnalyticsClient::sendBatch() {
    batchTimer_.stop();
    const auto count = std::min(queue_.size(), static_cast<std::size_t>(std::max(1, configuration_.maxEventsPerBatch)));
    QJsonArray events;
    for (std::size_t i = 0; i < count; ++i) {
        const Event& event = queue_.front();
        QJsonObject object{{QStringLiteral("name"), event.name},
                           {QStringLiteral("timestamp"), static_cast<qint64>(event.timestampMs)}};
        if (event.parameters)
            object.insert(QStringLiteral("parameters"), QJsonObject::fromVariantMap(*event.parameters));
        events.append(object);
        // Events leave the queue before the request starts, which makes room for new ones and
        // means a failed batch has nothing to resend.
        queue_.pop_front();
    }
    if (droppedSinceReported_ > 0) {
        logger().info(
            QStringLiteral("%1 usage events were dropped while the queue was full").arg(droppedSinceReported_));
        droppedSinceReported_ = 0;
    }
    // Reading options_ unchecked relies on both callers having tested isConfigured.
    const QJsonObject body{{QStringLiteral("applicationId"), options_->applicationId},
                           {QStringLiteral("senderId"), options_->senderId},
                           {QStringLiteral("projectId"), options_->projectId},
                           {QStringLiteral("bundleIdentifier"), options_->bundleIdentifier},
                           {QStringLiteral("events"), events}};
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);

    HttpRequest request;
    request.url = configuration_.endpoint;
    request.method = "POST";
    request.timeoutInterval = kRequestTimeoutSeconds;
    request.headers.set("Content-Type", "application/json");
    if (!options_->apiKey.isEmpty()) request.headers.set("X-Tarvo-Analytics-Key", options_->apiKey.toUtf8());
    request.body = std::make_shared<HttpBytesBody>(bytes);
    request.bodyLength = bytes.size();

    if (!session_) {
        HttpSession::Configuration sessionConfiguration;
        sessionConfiguration.maximumResponseBodyBytes = kMaximumReplyBytes;
        session_ = std::make_unique<HttpSession>(sessionConfiguration);
    }
    requestInFlight_ = true;
    const int eventCount = static_cast<int>(count);
    // The completion runs on the session's worker; the session is joined before this object's
    // QObject part goes, which drops a finish that was posted but not yet run.
    auto task = session_->dataTask(
        std::move(request), [this, eventCount](const QByteArray&, const std::optional<HttpResponse>& response,
                                               const std::optional<UrlError>& error) {
            bool delivered = false;
            QString failure;
            // The error is checked first because it can come with a response, as when a 200 reply
            // breaks off partway.
            if (error) {
                failure = QStringLiteral("error %1").arg(error->code);
            } else if (!response || response->statusCode < 200 || response->statusCode > 299) {
                failure = QStringLiteral("status %1").arg(response ? response->statusCode : 0);
            } else {
                delivered = true;
            }
            QMetaObject::invokeMethod(
                this, [this, eventCount, delivered, failure] { finishBatch(eventCount, delivered, failure); },
                Qt::QueuedConnection);
        });
    requestInFlightTask_ = task;
    requestLimitTimer_.start(configuration_.requestTotalLimit);
    task->resume();
}

void AnalyticsClient::finishBatch(int eventCount, bool delivered, const QString& failure) {
    // The slot is freed before the signal, so a slot function that logs or flushes can start the
    // next batch; sendIfDue below then finds a request in flight and returns.
    requestInFlight_ = false;
    requestInFlightTask_.reset();
    // Still running, the limit would cut short the next request.
    requestLimitTimer_.stop();
    if (!delivered) {
        logger().info(
            QStringLiteral("%1 usage events could not be sent (%2) and are dropped").arg(eventCount).arg(failure));
    }
    emit batchFinished(eventCount, delivered);
    sendIfDue();
}

}  // namespace plat
