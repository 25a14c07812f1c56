#pragma once

#include "MacMonitor/Sources/Controller/MacSetupStep.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace qv {

class MacKeepCheckingBlock;

// The content of the setup window, in which the person pairs the computer with their account. It
// draws the step it is given and hands the person's choices to its actions; it decides nothing
// itself. Its one state of its own is whether the learn-more section is open (closed at first).
// Every place has an object name, so it can be found: "place.*" for texts and boxes, "section.*"
// for the content of a step, "button.*", "checkbox.*" and "disclosure.*" for controls. Return
// clicks the button marked default of the step shown (continue, new code, yes, close). Main thread.
class MacSetupView : public QWidget {
public:
    struct Fields {
        MacSetupStep step = MacSetupStep::explain();
        // Shown in red under every step; already in the person's language.
        std::optional<QString> message;
        // The start-at-login checkbox of the first step.
        bool startAtLogin = false;
        // What keeps the checks running, shown when pairing is done.
        QStringList keepCheckingLines;
        // Shown above a code (or its request, or its running out).
        std::optional<QString> note;
        // On the done step: ask whether to keep the computer awake while plugged in, in place of the
        // done section.
        bool askKeepAwake = false;

        bool operator==(const Fields&) const = default;
    };

    struct Actions {
        std::function<void()> onContinue;
        std::function<void()> onNewCode;
        std::function<void()> onDone;
        std::function<void(bool)> onKeepAwake;
        // The person switched the start-at-login checkbox (the new value).
        std::function<void(bool)> setStartAtLogin;
    };

    MacSetupView(Fields fields, Actions actions, QWidget* parent = nullptr);

    const Fields& fields() const { return m_fields; }
    // Draws `fields`; the learn-more section stays as the person left it.
    void setFields(Fields fields);

    bool learnMore() const { return m_learnMore; }

    // The key of the title for a step.
    static const char* titleKey(MacSetupStep::Kind step);
    // A code as shown: six characters as two groups of three, one space apart; others unchanged.
    static QString displayCode(const QString& code);
    // Every character of a code, one space apart, so a screen reader spells it.
    static QString spelledCode(const QString& code);

private:
    void buildExplain(QVBoxLayout* outer);
    void buildGettingCode(QVBoxLayout* outer);
    void buildCode(QVBoxLayout* outer);
    void buildExpired(QVBoxLayout* outer);
    void buildQuestion(QVBoxLayout* outer);
    void buildDone(QVBoxLayout* outer);
    void setLearnMore(bool open);
    void render();

    Fields m_fields;
    Actions m_actions;
    bool m_learnMore = false;

    QLabel* m_title = nullptr;
    QLabel* m_note = nullptr;
    QLabel* m_message = nullptr;

    QWidget* m_explain = nullptr;
    QCheckBox* m_startAtLogin = nullptr;
    QToolButton* m_learnMoreToggle = nullptr;
    QWidget* m_learnMoreContent = nullptr;

    QWidget* m_gettingCode = nullptr;

    QWidget* m_code = nullptr;
    QLabel* m_codeValue = nullptr;

    QLabel* m_expiredLine = nullptr;
    QPushButton* m_newCode = nullptr;

    QWidget* m_question = nullptr;
    QLabel* m_questionBody = nullptr;

    QWidget* m_done = nullptr;
    QVBoxLayout* m_doneLayout = nullptr;
    QLabel* m_doneBody = nullptr;
    MacKeepCheckingBlock* m_keepChecking = nullptr;
    QLabel* m_lidLine = nullptr;
};

} // namespace qv
