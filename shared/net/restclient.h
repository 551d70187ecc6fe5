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

/// Makes HTTP exchanges, one at a time. A request operation blocks until its exchange has ended;
/// from then to the next one the result operations describe it. Nothing throws.
///
/// Settings hold for all exchanges of this client that follow.
///
/// Connections are kept alive for the thread, less than 4 seconds idle, and serve the thread's
/// other clients too, but never one with another client certificate. A kept connection that breaks
/// before an answer is replaced and the request repeated, except POST and PATCH, which the server
/// may have carried out: they end with errorCode 2. A host that has closed a kept connection within
/// that time without announcing it gets a new connection for each request, from all threads, for an
/// hour.
///
/// Settings file: `network:caFile` is a PEM bundle trusted beside the system's, `network:proxy` the
/// proxy (`http://user:password@host:port`, `socks5://...`) and `network:noProxy` the hosts to
/// reach without it, by libcurl's own rule (CURLOPT_NOPROXY). Proxies that the environment names
/// are not used.
///
/// Headers: those given replace what the client would send by itself, except Content-Length,
/// Transfer-Encoding and Expect, which follow from the body. Line breaks in a value become spaces;
/// a header whose name HTTP does not allow is left out, and a warning names it.
///
/// No compression is asked for. An answer in gzip or deflate is unpacked; one that is packed in
/// another way, or not as its head says, is handed on as it came.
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
    /// ends with errorCode 301. HEAD and GET carry no body.
    virtual void request(int verb, const QUrl &url, const QJsonDocument &body,
                         const Headers &headers);
    /// Sends no body, whatever the document.
    virtual void get(const QUrl &url, const QJsonDocument &body, const Headers &headers);
    virtual void send(const http::Params &params);
    virtual void post(const QUrl &url, const QByteArray &body, const Headers &headers);
    /// An empty document sends no content.
    virtual void post(const QUrl &url, const QJsonDocument &body, const Headers &headers);
    virtual void put(const QUrl &url, const QByteArray &body, const Headers &headers);

    /// 0 for an answer with a status of the 200s, else one of the numbers in exchangeerror.h. A
    /// redirect is not followed. An answer 407 to a request over a proxy is the proxy's, and none
    /// of the server.
    virtual int errorCode() const;
    /// The status that arrived, also when the body behind it was cut off; 0 when none did.
    virtual int statusCode() const;
    /// What happened, in a sentence without secrets; empty after a clean exchange.
    virtual tr::Tr errorText() const;
    /// The JSON object or array of the reply; invalid when it holds neither.
    virtual QVariant responseVariant() const;
    /// The reply as JSON; null when it is none.
    virtual QJsonDocument responseJson() const;
    /// The reply, unpacked where that is possible; empty when no whole answer came.
    virtual QByteArray responseBody() const;

    /// Bounds the whole exchange, from the name lookup to the last byte of the reply. 0, a negative
    /// value and no call at all mean 30 seconds.
    virtual void setTimeout(int seconds);
    virtual void setTimeoutMs(qint64 milliseconds);
    /// A PEM file, or PKCS#12 when the name ends in `.p12` or `.pfx`. Without a separate key file
    /// it holds the private key too.
    virtual void setCertificatePath(const QString &path);
    /// Opens the certificate file and the private key file.
    virtual void setCertificatePassword(const QString &password);
    virtual void setPrivateKeyPath(const QString &path);

    /// A whole answer came, of any status.
    virtual bool hasResponse() const;
    /// An exchange was made and no whole answer came.
    virtual bool isNetworkError() const;
    virtual http::Response response() const;

    /// Their values do not reach the log, nor do those of headers and of the query's members whose
    /// names tell of a secret: a token, a key, a password, an authorization, a cookie. Names
    /// compare without regard to case.
    virtual void setSecretHeaders(const QStringList &names);

    /// Each exchange is logged here at debug level, headers that are left out at level warn; null,
    /// as at first, logs nothing.
    void setLogger(Log4Qt::Logger *logger);
    /// Leaves headers and bodies out of the log.
    void setCompactLogs(bool compact);

protected:
    /// The settings and the last result, for a client that plays the exchanges itself.
    Log4Qt::Logger *logger() const { return logger_; }
    bool isCompactLogs() const { return compactLogs; }
    void setResponse(const http::Response &response) { response_ = response; }
    /// Makes it the last result, and tells the observer of the thread.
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
