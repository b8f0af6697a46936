/*
 * Collects the host's chunks in a ReceiveBuffer and decodes each message that ends in ETX and does
 * not begin with kEmbossHeader. A reset request, or a poll in the buffer, discards the buffered
 * text without decoding it.
 */
#include "tapdiagnosis.h"

#include "cardsurface.h"
#include "machine.h"
#include "protocol.h"

namespace
{

// Every drawing call is dropped and text measures zero high, so decoding draws nothing.
class NoCardSurface : public CardSurface
{
public:
    int ppi() const override { return 96; }
    void SetCardSize(int32_t, int32_t) override {}
    void repaintNow() override {}
    void setTextFont(const QString &, bool, const QColor &, int) override {}
    void setTextHeight(int) override {}
    void setTextColour(const QColor &) override {}
    int TextHeight(const QString &) const override { return 0; }
    void TextOut(int, int, const QString &) override {}
    void DrawRotatedText(const QString &, int, int, int) override {}
};

const QString kEmbossHeader = QStringLiteral("\x01"
                                             "31\x02"
                                             "T]00");

} // namespace

// m_nowhere must exist before m_decoder takes it, and the declaration order in the header ensures
// that.
TapDiagnosis::TapDiagnosis(Machine &machine)
    : m_machine(machine), m_nowhere(std::make_unique<NoCardSurface>()),
      m_decoder(machine, *m_nowhere)
{
}

TapDiagnosis::~TapDiagnosis() = default;

void TapDiagnosis::take(const QString &chunk)
{
    m_buffer.append(chunk);
    const QString &text = m_buffer.text();
    if (text.isEmpty())
        return;
    if (text.back() == QChar(Protocol::ETX)) {
        const QString message = text;
        m_buffer.clear();
        if (!message.startsWith(kEmbossHeader))
            m_decoder.InterpretMessage(message);
    } else if (text == Protocol::resetRequest() || m_buffer.containsPoll()) {
        m_buffer.clear();
    }
}
