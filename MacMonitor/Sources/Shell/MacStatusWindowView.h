#pragma once

#include "MacMonitor/Sources/Display/MacMenuModel.h"

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace qv {

// The content of the status window: the same state as the menu in a larger form, with Pause or
// Resume and Close. It draws the model it is given and hands the clicks to its actions. Every place
// has an object name ("place.*", "button.*"). Return clicks Close. Main thread.
class MacStatusWindowView : public QWidget {
public:
    struct Actions {
        std::function<void()> onPause;
        std::function<void()> onResume;
        std::function<void()> onClose;
    };

    MacStatusWindowView(MacMenuModel model, QString line, Actions actions, QWidget* parent = nullptr);

    const MacMenuModel& model() const { return m_model; }
    const QString& line() const { return m_line; }
    // Draws `model`, with `line` as the place line.
    void setModel(MacMenuModel model, QString line);

    // Whether the Resume button shows for `model`: registered and paused.
    static bool showsResume(const MacMenuModel& model);

private:
    void render();

    MacMenuModel m_model;
    QString m_line;
    Actions m_actions;

    QLabel* m_caution = nullptr;
    QLabel* m_place = nullptr;
    QWidget* m_statusBlock = nullptr;
    QLabel* m_statusLine = nullptr;
    QLabel* m_detailLine = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_resume = nullptr;
};

} // namespace qv
