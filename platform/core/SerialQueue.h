#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace plat {

// One named thread that runs work one item at a time, in the order it was given.
// The thread's name is the label, cut to the 15 bytes the kernel keeps.
//
// Destruction runs everything already queued (and whatever that work queues), then joins the
// thread. It must not happen on the queue's own thread.
class SerialQueue {
public:
    explicit SerialQueue(QString label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Work that throws is logged; the queue goes on with the next item.
    void async(std::function<void()> work);

    // Runs work after everything queued before it and returns when it is done; an exception
    // it throws is rethrown here. On the queue's own thread it runs inline, since waiting
    // for the queue there would wait for itself.
    void sync(std::function<void()> work);

    bool isCurrentThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    const QString& label() const { return label_; }

private:
    void run();

    QString label_;
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::deque<std::function<void()>> pending_;
    bool stopping_ = false;
    std::thread thread_;  // last, so that it starts after everything it uses exists
};

}  // namespace plat
