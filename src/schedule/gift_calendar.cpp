/*
 * Keeps scheduled sends as events in one dedicated calendar of an EventStore. calendar finds that
 * calendar by a remembered identifier in settings, then by title, then optionally creates it, and
 * remembers whatever it finds. save writes a cleaned send as an event and returns it with the
 * event's identifier. loadSends reads events in a window around now, parses their notes, and sorts
 * the results into sends and problem lines. save, remove and loadSends each check access first,
 * and every failure comes back as an empty result.
 */
#include "schedule/gift_calendar.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

#include "platform/settings.h"
#include "schedule/ical_event_store.h"

namespace posella {
namespace {

using namespace std::chrono;

// The medium date style: the locale's long date without the weekday and with the month's short
// name ("Jan 5, 2027", "5 Jan 2027", "5. Jan. 2027").
QString mediumDatePattern(const QLocale& locale) {
    // Removes a four-letter weekday token along with any comma or dot and spaces after it, then
    // shortens full month names. For example, "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy" and then
    // "MMM d, yyyy".
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    pattern.remove(weekday);
    pattern.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    return pattern.trimmed();
}

}  // namespace

// An invalid zone falls back to UTC, so event times and problem dates always have a zone.
GiftCalendar::GiftCalendar(EventStore& store, QTimeZone zone)
    : store_(store), zone_(zone.isValid() ? std::move(zone) : QTimeZone::utc()) {}

GiftCalendar::GiftCalendar() : GiftCalendar(sharedEventStore()) {}

// Only full access counts as granted; write-only and restricted access read as denied.
GiftCalendar::Access GiftCalendar::access() const {
    switch (store_.authorization()) {
        case EventStore::Authorization::fullAccess:
            return Access::granted;
        case EventStore::Authorization::notDetermined:
            return Access::notAsked;
        default:
            return Access::denied;
    }
}

void GiftCalendar::requestAccess(std::function<void(bool granted)> completion) {
    store_.requestFullAccess(std::move(completion));
}

std::optional<EventStore::Calendar> GiftCalendar::calendar(bool create) {
    const std::string key(identifierKey);
    // If the remembered calendar no longer exists, the search falls through to the title match
    // instead of failing.
    if (auto remembered = settings().string(key)) {
        if (auto found = store_.calendar(*remembered)) return found;
    }
    for (const auto& candidate : store_.eventCalendars()) {
        // When several calendars share the title, the first one listed wins and becomes the
        // remembered one.
        if (candidate.title == calendarTitle) {
            settings().setString(key, candidate.identifier);
            return candidate;
        }
    }
    if (!create) return std::nullopt;
    auto made = store_.createCalendar(calendarTitle);
    // A failed creation leaves the setting as it was, so the next call searches again.
    if (made) settings().setString(key, made->identifier);
    return made;
}

void GiftCalendar::setChangeListener(std::function<void()> listener) {
    store_.setChangeListener(std::move(listener));
}

std::string GiftCalendar::eventTitle(const ScheduledSend& send) {
    if (send.recipient.empty()) return "Posella \u2014 send a gift";
    return "Posella for " + send.recipient;
}

std::optional<std::string> GiftCalendar::giftURL(const std::string& code) {
    const std::string text = "posella://gift?code=" + code;
    // Strict parsing rejects codes that would make an invalid URL. The plain string, not the
    // parsed QUrl, is what gets stored.
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return text;
}

std::optional<ScheduledSend> GiftCalendar::save(const ScheduledSend& typed) {
    if (access() != Access::granted) return std::nullopt;
    // The send as the payload will give it back, so that what is returned is what loads.
    const ScheduledSend send = cleanedSend(typed);
    const auto home = calendar(true);
    if (!home) return std::nullopt;

    EventStore::Event event;
    // An existing event is loaded so that fields this method does not set survive the save. If its
    // identifier no longer resolves, the event keeps an empty identifier and is saved as a new
    // one.
    if (send.eventIdentifier) {
        if (auto existing = store_.event(*send.eventIdentifier)) event = std::move(*existing);
    }
    event.calendarIdentifier = home->identifier;
    event.title = eventTitle(send);
    event.start = send.fireDate;
    // Each event spans eventLength (900 s) from the fire date; a send at 09:00 gives an event
    // ending at 09:15.
    event.end = send.fireDate + eventLength;
    event.timeZone = zone_.id().toStdString();
    // The notes are left as they are when nothing in them changed, so a calendar application
    // showing the event sees no edit.
    std::string fresh = notes(send);
    if (event.notes != fresh) event.notes = std::move(fresh);
    // A code that fails giftURL clears the URL rather than keeping the event's old one.
    event.url = giftURL(send.code);

    const auto identifier = store_.saveEvent(event);
    if (!identifier) return std::nullopt;
    ScheduledSend saved = send;
    saved.eventIdentifier = *identifier;
    return saved;
}

bool GiftCalendar::remove(const ScheduledSend& send) {
    if (access() != Access::granted || !send.eventIdentifier) return false;
    // A vanished event returns false before removeEvent is tried.
    if (!store_.event(*send.eventIdentifier)) return false;
    return store_.removeEvent(*send.eventIdentifier);
}

GiftCalendar::Loaded GiftCalendar::loadSends() {
    return loadSends(floor<seconds>(system_clock::now()));
}

GiftCalendar::Loaded GiftCalendar::loadSends(sys_seconds now) {
    Loaded loaded;
    if (access() != Access::granted) return loaded;
    const auto home = calendar(false);
    if (!home) return loaded;

    // The window runs from 90 days before now to 1095 days after. For each event, parse decides
    // whether its notes carry a send.
    for (const auto& event : store_.events(home->identifier, now - loadBefore, now + loadAfter)) {
        Parse read = parse(event.notes);
        switch (read.kind) {
            case Parse::Kind::ok: {
                ScheduledSend send = std::move(*read.send);
                // The event's start is the truth: moving the event moves the send.
                if (event.start) send.fireDate = *event.start;
                send.eventIdentifier = event.identifier;
                loaded.sends.push_back(std::move(send));
                break;
            }
            case Parse::Kind::unreadable: {
                // A blank title reads as "an event", so a problem line looks like "an event on Jan
                // 5, 2027, 9:00 AM: " followed by the reason.
                const std::string title = event.title.empty() ? "an event" : event.title;
                loaded.problems.push_back(title + " on " + problemDate(event.start) + ": " +
                                          read.reason);
                break;
            }
            // Events without the marker are skipped silently and never reported.
            case Parse::Kind::notOurs:
                break;
        }
    }
    // The stable sort keeps the store's order among sends with equal fire dates.
    std::stable_sort(loaded.sends.begin(), loaded.sends.end(),
                     [](const auto& a, const auto& b) { return a.fireDate < b.fireDate; });
    return loaded;
}

std::string GiftCalendar::problemDate(const std::optional<sys_seconds>& start) const {
    if (!start) return "an unknown date";
    // The date is shown in the calendar's zone, not the process's local zone.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(start->time_since_epoch().count(), zone_);
    const QLocale locale;
    const QString text = locale.toString(local.date(), mediumDatePattern(locale)) +
                         QLatin1String(", ") + locale.toString(local.time(), QLocale::ShortFormat);
    return text.toStdString();
}

}  // namespace posella
