/*
 * Helpers for the server-neutral request and response types. They cover cookie lookup in the
 * lower-cased Cookie header, case-insensitive setting and reading of a response's ordered extra
 * headers, constructors for JSON and UTF-8 text answers, and the reason phrase written after the
 * status code.
 */
#include "http_message.h"

namespace zerlin::web {

// Splits the header on ';' and trims each part. Names match exactly, case included, and the first
// match wins. A part with no name, such as "=x", is skipped, and the value keeps any further '='.
// For example, "a=1; sid=xy=" with name "sid" gives "xy=".
std::optional<QByteArray> HttpRequest::cookie(const QByteArray &name) const
{
    const QList<QByteArray> parts = header("cookie").split(';');
    for (const QByteArray &part : parts) {
        const QByteArray trimmed = part.trimmed();
        const qsizetype eq = trimmed.indexOf('=');
        if (eq > 0 && trimmed.left(eq) == name)
            return trimmed.mid(eq + 1);
    }
    return std::nullopt;
}

// Replaces the value of the first header whose name matches without regard to case, keeping its
// place, and otherwise appends one; so repeated calls leave one entry per name.
void HttpResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    headers.append({name, value});
}

// An absent header and an empty value both give an empty array.
QByteArray HttpResponse::headerValue(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

HttpResponse HttpResponse::json(int status, const QByteArray &body)
{
    return {status, QByteArrayLiteral("application/json"), body, {}};
}

HttpResponse HttpResponse::text(int status, const QString &text)
{
    return {status, QByteArrayLiteral("text/plain; charset=utf-8"), text.toUtf8(), {}};
}

// Codes not listed get the generic phrase "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 303:
        return "See Other";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Content Too Large";
    case 415:
        return "Unsupported Media Type";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace zerlin::web
