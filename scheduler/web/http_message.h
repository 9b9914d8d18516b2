#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <optional>

namespace zerlin::web {

// A request as the page's handlers see it, whatever server read it.
struct HttpRequest
{
    QByteArray method; // "GET", "POST", ...
    QString path;      // percent-decoded
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QHostAddress peer;
    bool secure = false; // came over TLS

    QByteArray header(const QByteArray &lowerName) const { return headers.value(lowerName); }
    // The value of cookie `name`, if the request carries it.
    std::optional<QByteArray> cookie(const QByteArray &name) const;
};

struct HttpResponse
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // besides Content-Type and -Length

    void setHeader(const QByteArray &name, const QByteArray &value);
    QByteArray headerValue(const QByteArray &name) const;

    static HttpResponse json(int status, const QByteArray &body);
    static HttpResponse text(int status, const QString &text);
};

// Takes the one answer to a request; it may be called after the handler
// returned, and does nothing when the client has gone meanwhile.
using HttpReply = std::function<void(const HttpResponse &)>;

QByteArray reasonPhrase(int status);

} // namespace zerlin::web
