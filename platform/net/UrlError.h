#pragma once

#include <QString>

namespace plat {

// A failed transfer, in the platform's URL error codes and their English
// descriptions, so every caller sees one set of codes whatever went wrong.
struct UrlError {
    int code = 0;
    QString description;

    // The codes the network layer reports.
    static constexpr int unknown = -1;
    static constexpr int cancelled = -999;
    static constexpr int badURL = -1000;
    static constexpr int timedOut = -1001;
    static constexpr int unsupportedURL = -1002;
    static constexpr int cannotFindHost = -1003;
    static constexpr int cannotConnectToHost = -1004;
    static constexpr int networkConnectionLost = -1005;
    static constexpr int badServerResponse = -1011;
    static constexpr int userAuthenticationRequired = -1013;
    static constexpr int requestBodyStreamExhausted = -1021;
    static constexpr int fileDoesNotExist = -1100;
    static constexpr int fileIsDirectory = -1101;
    static constexpr int noPermissionsToReadFile = -1102;
    static constexpr int dataLengthExceedsMaximum = -1103;
    static constexpr int secureConnectionFailed = -1200;
    static constexpr int serverCertificateUntrusted = -1202;
    static constexpr int cannotCreateFile = -3000;
    static constexpr int cannotOpenFile = -3001;

    // An error with the standard description of its code; codes without one of
    // their own (HTTP statuses among them) read
    // "The operation couldn’t be completed. (error <n>.)".
    static UrlError withCode(int code);
    // The error of a transfer that ended with this libcurl result code.
    static UrlError fromCurlCode(int curlCode);
    // The error of a file that cannot be used as upload content (an errno value).
    static UrlError fromFileErrno(int errnoValue);

    bool operator==(const UrlError&) const = default;
};

}  // namespace plat
