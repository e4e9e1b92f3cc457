/*
 * Turns libcurl results and errno values into UrlError values, each a code with its text. Both
 * converters first reduce their input to a UrlError code and then go through withCode, so the text
 * depends on that code alone. Several inputs share one code, and the original number is not kept
 * in the result.
 */
#include "platform/net/UrlError.h"

#include <curl/curl.h>

#include <cerrno>

namespace plat {
namespace {

// A code without a case still gets a text, with its number filled in, so the description is never
// empty.
QString standardDescription(int code) {
    switch (code) {
        case UrlError::unknown:
            return QStringLiteral("unknown error");
        case UrlError::cancelled:
            return QStringLiteral("cancelled");
        case UrlError::badURL:
            return QStringLiteral("bad URL");
        case UrlError::timedOut:
            return QStringLiteral("The request timed out.");
        case UrlError::unsupportedURL:
            return QStringLiteral("unsupported URL");
        case UrlError::cannotFindHost:
            return QStringLiteral("A server with the specified hostname could not be found.");
        case UrlError::cannotConnectToHost:
            return QStringLiteral("Could not connect to the server.");
        case UrlError::networkConnectionLost:
            return QStringLiteral("The network connection was lost.");
        case UrlError::badServerResponse:
            return QStringLiteral("bad server response");
        case UrlError::userAuthenticationRequired:
            return QStringLiteral("user authentication required");
        case UrlError::requestBodyStreamExhausted:
            return QStringLiteral("request body stream exhausted");
        case UrlError::fileDoesNotExist:
            return QStringLiteral("The file doesn’t exist.");
        case UrlError::fileIsDirectory:
            return QStringLiteral("The file is not a regular file.");
        case UrlError::noPermissionsToReadFile:
            return QStringLiteral("You don’t have permission to read the file.");
        case UrlError::dataLengthExceedsMaximum:
            return QStringLiteral("resource exceeds maximum size");
        case UrlError::secureConnectionFailed:
            return QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made.");
        case UrlError::serverCertificateUntrusted:
            return QStringLiteral("The certificate for this server is invalid.");
        case UrlError::cannotCreateFile:
            return QStringLiteral("cannot create file");
        case UrlError::cannotOpenFile:
            return QStringLiteral("cannot open file");
        default:
            return QStringLiteral("The operation couldn’t be completed. (error %1.)").arg(code);
    }
}

// Meant for failed transfers: CURLE_OK has no case either and would come out as unknown.
int codeForCurl(CURLcode result) {
    switch (result) {
        // libcurl reports this when a callback asked it to stop; the result does not say why, so
        // every such stop reads as cancelled here.
        case CURLE_ABORTED_BY_CALLBACK:
            return UrlError::cancelled;
        case CURLE_URL_MALFORMAT:
            return UrlError::badURL;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return UrlError::unsupportedURL;
        case CURLE_OPERATION_TIMEDOUT:
            return UrlError::timedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return UrlError::cannotFindHost;
        case CURLE_COULDNT_CONNECT:
            return UrlError::cannotConnectToHost;
        // The connection broke while sending or receiving, closed without any reply, or ended
        // before the announced length had arrived.
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return UrlError::networkConnectionLost;
        case CURLE_WEIRD_SERVER_REPLY:
            return UrlError::badServerResponse;
        case CURLE_FILESIZE_EXCEEDED:
            return UrlError::dataLengthExceedsMaximum;
        // This concerns the local side, where the body could not be read for sending, so it is
        // kept apart from the lost connection above.
        case CURLE_READ_ERROR:
            return UrlError::requestBodyStreamExhausted;
        // Failures to establish that the server is who it claims to be. The group below holds the
        // other TLS failures, such as the handshake, the crypto engine, the cipher or the client
        // certificate.
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return UrlError::serverCertificateUntrusted;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CLIENTCERT:
            return UrlError::secureConnectionFailed;
        // Results not listed end here, among them CURLE_WRITE_ERROR, which libcurl gives when a
        // write callback refuses data.
        default:
            return UrlError::unknown;
    }
}

}  // namespace

UrlError UrlError::withCode(int code) { return UrlError{code, standardDescription(code)}; }

// For example, CURLE_COULDNT_CONNECT becomes cannotConnectToHost with the text "Could not connect
// to the server."
UrlError UrlError::fromCurlCode(int curlCode) { return withCode(codeForCurl(static_cast<CURLcode>(curlCode))); }

// Takes the errno value as an argument, so the caller must save it before another call can
// overwrite it.
UrlError UrlError::fromFileErrno(int errnoValue) {
    switch (errnoValue) {
        case ENOENT:
        // A component of the path is not a directory, so nothing can exist under it; this counts
        // as a missing file.
        case ENOTDIR:
            return withCode(fileDoesNotExist);
        case EACCES:
        case EPERM:
            return withCode(noPermissionsToReadFile);
        // Covers the rest, for instance EMFILE when the process has no descriptors left.
        default:
            return withCode(cannotOpenFile);
    }
}

}  // namespace plat
