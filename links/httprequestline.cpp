/*
 * Tells HTTP from other data by its first bytes, matching them against nine method names that each
 * end in a space.
 */
#include "httprequestline.h"

#include <array>

HttpRequestLine::Verdict HttpRequestLine::classify(QByteArrayView start)
{
    static constexpr std::array<QByteArrayView, 9> kMethods{
        "GET ", "HEAD ", "POST ", "PUT ", "DELETE ", "CONNECT ", "OPTIONS ", "TRACE ", "PATCH "};
    bool couldStillBe = false;
    for (const QByteArrayView method : kMethods) {
        if (start.startsWith(method))
            return Verdict::Http;
        // A start that is a prefix of a method name, such as "PO" or an empty start, keeps the
        // verdict open.
        if (method.startsWith(start))
            couldStillBe = true;
    }
    return couldStillBe ? Verdict::Undecided : Verdict::NotHttp;
}
