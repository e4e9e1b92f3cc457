#pragma once

// Posts a multipart form with the product's streamed body on its HTTP session and waits for the
// reply: the upload as Tarvo Video makes it, for the benchmarks' own programs.

#include "platform/net/HttpSession.h"
#include "video/upload/MultipartForm.h"

#include <QUrl>

#include <future>

namespace bench {

// Generous for a gibibyte over loopback; an upload is only ever this slow when it hangs.
inline constexpr double kUploadTimeoutSeconds = 300;

// True when the service answered 200.
inline bool postForm(const tarvo::video::MultipartForm& form, const QUrl& url) {
    plat::HttpSession session;
    auto request = form.makeURLRequest("POST", url);
    if (!request) {
        return false;
    }
    request.value().timeoutInterval = kUploadTimeoutSeconds;
    std::promise<bool> done;
    auto task =
        session.dataTask(std::move(request).value(), [&](const QByteArray&, const auto& response, const auto& error) {
            done.set_value(!error && response && response->statusCode == 200);
        });
    task->resume();
    return done.get_future().get();
}

}  // namespace bench
