#pragma once

#include "shared/net/httpparams.h"
#include "shared/net/httpresponse.h"

#include <QHash>
#include <QJsonDocument>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <chrono>

namespace Log4Qt {
class Logger;
}

struct Exchange;
struct ExchangeOutcome;

/// An HTTP client for one exchange at a time. A request operation blocks until its exchange has
/// ended; the result operations then describe it until the next one. Nothing throws.
///
/// Settings apply to all later exchanges of this client.
///
/// Connections are kept alive for the thread, idle for less than 4 seconds, and shared with the
/// thread's other clients, but never with another client certificate. If a kept connection breaks
/// before an answer, the request is repeated on a new one. POST and PATCH are not repeated, since
/// the server may have carried them out: they end with errorCode 2. If a host has closed a kept
/// connection within 4 seconds without announcing it, all threads use a new connection for each
/// request to that host for an hour.
///
/// Settings file: `network:caFile` is a PEM bundle that is trusted in addition to the system's,
/// `network:proxy` the proxy (`http://user:password@host:port`, `socks5://...`), and
/// `network:noProxy` the hosts to reach directly, by libcurl's rule (CURLOPT_NOPROXY). Proxy
/// variables of the environment are ignored.
///
/// Headers: the given ones replace the client's defaults, except Content-Length, Transfer-Encoding
/// and Expect, which depend on the body. Line breaks in a value become spaces. A header with a name
/// that HTTP does not allow is omitted, with a warning.
///
/// Requests do not ask for compression. An answer in gzip or deflate is decompressed; one in
/// another coding, or not in the coding of its header, is returned as received.
///
/// Thread: the one that made it. Made through MockFactory.
class RestClient : public QObject
{
    Q_OBJECT

public:
    using Headers = QHash<QString, QString>;

    explicit RestClient(QObject *parent = nullptr);
    ~RestClient() override;

    /// `verb` is a value of QNetworkAccessManager::Operation from 1 (HEAD) to 5 (DELETE); any other
    /// one gives errorCode 301. HEAD and GET have no body.
    virtual void request(int verb, const QUrl &url, const QJsonDocument &body,
                         const Headers &headers);
    /// Sends no body, whatever the document.
    virtual void get(const QUrl &url, const QJsonDocument &body, const Headers &headers);
    virtual void send(const http::Params &params);
    virtual void post(const QUrl &url, const QByteArray &body, const Headers &headers);
    /// An empty document sends no content.
    virtual void post(const QUrl &url, const QJsonDocument &body, const Headers &headers);
    virtual void put(const QUrl &url, const QByteArray &body, const Headers &headers);

    /// 0 for an answer with a 2xx status, otherwise one of the numbers in exchangeerror.h.
    /// Redirects are not followed. Status 407 on a request over a proxy is the proxy's answer, not
    /// the server's.
    virtual int errorCode() const;
    /// The received status, also if the body was truncated; 0 for none.
    virtual int statusCode() const;
    /// The error, in a sentence without secrets; empty after success.
    virtual tr::Tr errorText() const;
    /// The JSON object or array of the reply; invalid if the reply is neither.
    virtual QVariant responseVariant() const;
    /// The reply as JSON; null if it is not JSON.
    virtual QJsonDocument responseJson() const;
    /// The reply, decompressed if possible; empty without a complete answer.
    virtual QByteArray responseBody() const;

    /// Limits the whole exchange, from the name lookup to the last byte of the reply. The default,
    /// also for values below 1, is 30 seconds.
    virtual void setTimeout(int seconds);
    virtual void setTimeoutMs(qint64 milliseconds);
    /// A PEM file, or PKCS#12 if the name ends in `.p12` or `.pfx`. It must contain the private key
    /// unless there is a separate key file.
    virtual void setCertificatePath(const QString &path);
    /// The password of the certificate file and of the private key file.
    virtual void setCertificatePassword(const QString &password);
    virtual void setPrivateKeyPath(const QString &path);

    /// A complete answer was received, with any status.
    virtual bool hasResponse() const;
    /// An exchange was made without a complete answer.
    virtual bool isNetworkError() const;
    virtual http::Response response() const;

    /// The values of these headers are not logged. The same holds for headers and query members
    /// whose names suggest a secret: a token, a key, a password, an authorization, a cookie.
    /// Case-insensitive.
    virtual void setSecretHeaders(const QStringList &names);

    /// Exchanges are logged here at debug level, omitted headers at level warn; null, the default,
    /// logs nothing.
    void setLogger(Log4Qt::Logger *logger);
    /// Leaves headers and bodies out of the log.
    void setCompactLogs(bool compact);

protected:
    /// Access to settings and the last result, for a client that simulates the exchanges.
    Log4Qt::Logger *logger() const { return logger_; }
    bool isCompactLogs() const { return compactLogs; }
    void setResponse(const http::Response &response) { response_ = response; }
    /// Stores the response as the last result and passes it to the thread's observer.
    void endExchange(const http::Response &response, const QUrl &url);

private:
    void perform(Exchange exchange);
    void endExchange(const ExchangeOutcome &outcome, const QUrl &url);
    void logRequest(const Exchange &exchange) const;
    void logOutcome(const ExchangeOutcome &outcome, std::chrono::milliseconds elapsed) const;
    QString loggedHeaders(const QList<QByteArray> &lines, qsizetype omittedBytes) const;

    Log4Qt::Logger *logger_ = nullptr;
    bool compactLogs = false;
    std::chrono::milliseconds timeout{0};
    QString certificatePath;
    QString certificatePassword;
    QString privateKeyPath;
    QStringList secretHeaders;
    http::Response response_;
};
