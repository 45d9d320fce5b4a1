/*
 * A QAbstractSpinBox that keeps its text exactly as typed. validate accepts any run of digits with
 * an optional leading minus, fixup changes nothing, and stepBy is the only path that clamps to
 * [m_min, m_max]. value() and stepBy parse the trimmed text and fall back to m_min when it is not
 * a number.
 */
#include "ui/spinedit.h"

#include <QLineEdit>
#include <QRegularExpression>

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
}

void TSpinEdit::setLimits(int minValue, int maxValue) {
    m_min = minValue;
    m_max = maxValue;
}

int TSpinEdit::value() const {
    bool ok = false;
    const int number = text().trimmed().toInt(&ok);
    // An empty text or a lone "-" gives m_min; "007" gives 7.
    return ok ? number : m_min;
}

void TSpinEdit::setText(const QString& text) {
    lineEdit()->setText(text);
}

void TSpinEdit::stepBy(int steps) {
    bool ok = false;
    const qint64 current = text().trimmed().toLongLong(&ok);
    // Works in 64 bits so that adding steps near the int limits cannot overflow before the clamp.
    // For example, "150" stepped up under limits 1..100 becomes "100".
    qint64 next = ok ? current + steps : m_min;
    next = qBound(qint64(m_min), next, qint64(m_max));
    setText(QString::number(next));
    selectAll();
}

QValidator::State TSpinEdit::validate(QString& input, int& /*pos*/) const {
    static const QRegularExpression wholeNumber(QStringLiteral("^-?[0-9]*$"));
    return wholeNumber.match(input).hasMatch() ? QValidator::Acceptable : QValidator::Invalid;
}

void TSpinEdit::fixup(QString& /*input*/) const {
    // The owner corrects the text when focus leaves the box.
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const {
    if (isReadOnly() || !isEnabled())
        return StepNone;
    return StepUpEnabled | StepDownEnabled;
}
