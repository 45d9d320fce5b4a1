#pragma once

// Qt values in GoogleTest's failure messages, readable instead of as bytes.

#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
