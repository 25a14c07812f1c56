#pragma once

#include "MacMonitor/Sources/Display/MacText.h"

#include <QCoreApplication>
#include <QLocale>
#include <QString>
#include <QTranslator>

#include <memory>

namespace qv::test {

// The English table of the built bundle, installed for the life of this object, so texts read as
// the person reads them (without it every text is its key).
class EnglishTexts {
public:
    static QString resourcesFolder() { return QStringLiteral(QV_BUNDLE_DIR "/Contents/Resources"); }

    EnglishTexts()
        : m_translator(MacText::loadTable(resourcesFolder(), QLocale(QLocale::English))) {
        if (m_translator) {
            QCoreApplication::installTranslator(m_translator.get());
        }
    }
    ~EnglishTexts() {
        if (m_translator) {
            QCoreApplication::removeTranslator(m_translator.get());
        }
    }
    EnglishTexts(const EnglishTexts&) = delete;
    EnglishTexts& operator=(const EnglishTexts&) = delete;

    bool loaded() const { return m_translator != nullptr; }

private:
    std::unique_ptr<QTranslator> m_translator;
};

} // namespace qv::test
