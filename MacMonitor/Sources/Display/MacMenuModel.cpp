/*
 * Builds the menu's value from a display snapshot and works out its optional lines. `of` copies
 * the inputs and picks the display state; each line method then reads only the model's own fields,
 * so the model compares and tests as plain data. The update link falls back to the download page
 * read once from the bundle's info dictionary and kept only when it is an https address with a
 * host.
 */
#include "MacMonitor/Sources/Display/MacMenuModel.h"

#include "MacMonitor/Sources/Display/MacDisplayInputs.h"
#include "MacMonitor/Sources/Display/MacStatusWords.h"
#include "MacMonitor/Sources/Display/MacText.h"
#include "Platform/InfoDictionary.h"
#include "Platform/MainBundle.h"

namespace qv {

const QString MacMenuModel::downloadPageKey = QStringLiteral("DOWNLOAD_PAGE_URL");

MacMenuModel MacMenuModel::of(const MacDisplayInputs& inputs) {
    MacMenuModel model;
    model.state = MacDisplayState::of(inputs);
    model.savedReadings = inputs.engine ? inputs.engine->savedReadingCount : 0;
    model.message = inputs.message;
    model.loginItemOn = inputs.loginItemOn;
    model.loginItemNeedsApproval = inputs.loginItemNeedsApproval;
    // A token that cannot be read now still belongs to a paired computer.
    model.isRegistered = inputs.hasToken || (inputs.tokenUnreadable && inputs.engine);
    model.update = inputs.engine ? inputs.engine->update : std::nullopt;
    model.onBattery = inputs.onBattery;
    model.hasLid = inputs.hasLid;
    model.sleptFrom = inputs.sleptFrom;
    model.sleptTo = inputs.sleptTo;
    return model;
}

std::optional<QString> MacMenuModel::cautionLine() const {
    using Kind = MacDisplayState::Kind;
    // Absent when not registered, not on battery, or in a state where monitoring is not meant to
    // run. Example: on battery while checked gives the battery caution.
    if (!isRegistered || !onBattery || state.is(Kind::notSetUp) || state.is(Kind::paused) ||
        state.is(Kind::removed) || state.is(Kind::unavailable)) {
        return std::nullopt;
    }
    return MacText::text("menu.battery");
}

std::optional<QString> MacMenuModel::sleepLine() const {
    // Both ends of the sleep must be known; one end alone gives no line.
    if (!isRegistered || !sleptFrom || !sleptTo) {
        return std::nullopt;
    }
    // A fresh formatter in the current default locale is built for each end, not the one cached at
    // first use.
    return MacText::format("menu.slept",
                           {MacStatusWords::shortTime()(*sleptFrom), MacStatusWords::shortTime()(*sleptTo)});
}

std::optional<QString> MacMenuModel::updateLine() const {
    if (!isRegistered || !update) {
        return std::nullopt;
    }
    // Status ok gives no line, just like absent advice.
    switch (update->status) {
    case MonitorUpdateInfo::Status::available:
        return MacText::text("update.available");
    case MonitorUpdateInfo::Status::required:
        return MacText::text("update.required");
    case MonitorUpdateInfo::Status::ok:
        break;
    }
    return std::nullopt;
}

std::optional<QUrl> MacMenuModel::updateURL() const {
    return updateURL(downloadPage());
}

std::optional<QUrl> MacMenuModel::updateURL(const std::optional<QUrl>& downloadPage) const {
    // Ok advice offers no link, even when it carries one.
    if (!isRegistered || !update || update->status == MonitorUpdateInfo::Status::ok) {
        return std::nullopt;
    }
    // The advice's own link wins; the download page is only the fallback and may itself be absent.
    if (auto link = update->webURL()) {
        return link;
    }
    return downloadPage;
}

std::optional<QString> MacMenuModel::detailLine() const {
    // A message replaces any state hint, in every state and even when no device is registered.
    if (message) {
        return message;
    }
    using Kind = MacDisplayState::Kind;
    switch (state.kind()) {
    case Kind::checked:
        // A checked state always carries a reading. Only a down service with more than one saved
        // reading gets the saved hint; one saved reading gives nothing.
        if (state.reading()->serverState() == ConnectionSlotState::down && savedReadings > 1) {
            return MacText::text("status.saved");
        }
        return std::nullopt;
    case Kind::away:
        return MacText::format("status.away.hint", {state.place().value_or(QString())});
    case Kind::removed:
        return MacText::text("status.removed.hint");
    default:
        return std::nullopt;
    }
}

bool MacMenuModel::showsPause() const {
    using Kind = MacDisplayState::Kind;
    // An unregistered computer never shows pause, whatever the state.
    if (!isRegistered) {
        return false;
    }
    switch (state.kind()) {
    case Kind::firstCheck:
    case Kind::checked:
    case Kind::away:
    case Kind::placeUnsure:
    case Kind::waitingForYes:
    case Kind::waitingForNetwork:
    case Kind::tokenUnreadable:
        return true;
    // Not set up, setting up, removing, paused, removed and unavailable give no pause item.
    default:
        return false;
    }
}

const std::optional<QUrl>& MacMenuModel::downloadPage() {
    // A function-local static, so the info dictionary is read on the first call only, and the
    // language makes that first initialisation happen once even across threads.
    static const std::optional<QUrl> page = downloadPage(MainBundle::infoDictionary());
    return page;
}

std::optional<QUrl> MacMenuModel::downloadPage(const InfoDictionary& info) {
    const auto text = info.text(downloadPageKey);
    if (!text) {
        return std::nullopt;
    }
    // Surrounding white space is trimmed first; StrictMode rejects text with invalid characters
    // instead of mending it.
    const QUrl page(text->trimmed(), QUrl::StrictMode);
    // Only an https address with a non-empty host passes; the scheme is compared without case, so
    // HTTPS passes and http gives absent.
    if (!page.isValid() || page.scheme().toLower() != QStringLiteral("https") || page.host().isEmpty()) {
        return std::nullopt;
    }
    return page;
}

} // namespace qv
