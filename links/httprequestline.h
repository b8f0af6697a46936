#pragma once

#include <QByteArrayView>

// Tells an HTTP request from other data by its first bytes. Every HTTP client (a browser's
// form, fetch or preflight) starts with a method name and a space; host data starts with EOT
// or SOH and a JSON request with "{", so neither is ever taken for one.
class HttpRequestLine
{
public:
    enum class Verdict { Undecided, Http, NotHttp };

    // Undecided while `start` is still the beginning of "METHOD " (nothing yet included).
    static Verdict classify(QByteArrayView start);
};
