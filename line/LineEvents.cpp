/*
 * Turns a port's news into the words an operator reads and sorts its states by what they mean for
 * the display. ShortStateWords and StateWords share one table of phrases in Words, without and
 * with the NODE ID, and both mark news of an ended run as stopped. IsVerdict and HasNodeId are
 * separate lists over the same states, so a new state has to be weighed in each.
 */
#include "LineEvents.h"

#include "NodeIds.h"

namespace quorvane::line {

bool IsVerdict(TPortState state)
{
    // A verdict need not carry a NODE ID: NotAModule and PortProblem are listed here but not in
    // HasNodeId. A state not named counts as no verdict.
    switch (state) {
    case TPortState::Verified:
    case TPortState::Failed:
    case TPortState::NotAModule:
    case TPortState::PortProblem:
    case TPortState::Already:
    case TPortState::Elsewhere:
    case TPortState::Unverified:
        return true;
    default:
        return false;
    }
}

namespace {

// `withId`: the NODE ID in the words; a tile that shows it large says the rest.
QString Words(const TPortNews &news, bool withId)
{
    // The space belongs to the ID, so "Verified%1" closes up cleanly when the ID is left out.
    const QString id = withId ? QLatin1Char(' ') + NodeIdText(news.NodeId) : QString();
    switch (news.State) {
    case TPortState::Waiting:
        return QStringLiteral("Waiting for a module");
    case TPortState::Identified:
        return QStringLiteral("Module %1 %2 found: reading it").arg(news.Model, news.Version);
    case TPortState::Claimed:
        return QStringLiteral("NODE ID%1 claimed").arg(id);
    case TPortState::Writing:
        return QStringLiteral("Writing NODE ID%1").arg(id);
    case TPortState::Verified:
        return QStringLiteral("Verified%1 \u2014 take it out").arg(id);
    case TPortState::Failed: // what to do first: a small tile cuts the reason's end
        // Both values go into one arg call, so a percent sign in Detail is not taken for a place
        // to fill.
        return withId ? QStringLiteral("Failed%1: %2. Take it out and set it aside")
                            .arg(id, news.Detail)
                      : QStringLiteral("Failed, set it aside: %1").arg(news.Detail);
    case TPortState::NotAModule:
        return QStringLiteral("Not a module. Take it out");
    case TPortState::PortProblem:
        return QStringLiteral("Port cannot be used: %1").arg(news.Detail);
    case TPortState::Stopped:
        return QStringLiteral("Stopped");
    case TPortState::Already:
        return withId ? QStringLiteral("Already%1 \u2014 take it out").arg(id)
                      : QStringLiteral("Already provisioned \u2014 take it out");
    case TPortState::Elsewhere:
        return withId
                   ? QStringLiteral("Holds%1, not given by this journal \u2014 take it out").arg(id)
                   : QStringLiteral("Not given by this journal \u2014 take it out");
    case TPortState::Unverified:
        return withId ? QStringLiteral("Holds%1, claimed here but not verified \u2014 set it aside")
                            .arg(id)
                      : QStringLiteral("Claimed here but not verified \u2014 set it aside");
    case TPortState::JournalWait:
        return QStringLiteral("Waiting for the journal");
    case TPortState::Retrying:
        return QStringLiteral("Trying again: %1").arg(news.Detail);
    }
    return {};
}

} // namespace

bool HasNodeId(TPortState state)
{
    // Claimed and Writing have a NODE ID but are no verdict yet.
    switch (state) {
    case TPortState::Claimed:
    case TPortState::Writing:
    case TPortState::Verified:
    case TPortState::Failed:
    case TPortState::Already:
    case TPortState::Elsewhere:
    case TPortState::Unverified:
        return true;
    default:
        return false;
    }
}

QString ShortStateWords(const TPortNews &news)
{
    const QString words = Words(news, false);
    return news.Ended ? words + QStringLiteral(" (stopped)") : words;
}

QString StateWords(const TPortNews &news, bool withAnswer)
{
    QString words = Words(news, true);
    if (withAnswer && !news.Answer.isEmpty()) {
        // The answer goes before the closing instruction, whose 13 characters are counted from the
        // end: "Not a module. Take it out" with the answer X becomes "Not a module (X). Take it
        // out". Change that phrase in Words and both the text and the 13 here must follow. Other
        // wordings, Failed among them, get the answer at their end.
        const bool sentence = words.endsWith(QLatin1String(". Take it out"));
        words.insert(sentence ? words.size() - 13 : words.size(),
                     QStringLiteral(" (%1)").arg(news.Answer));
    }
    // The last verdict stays readable after the run: the module may still be in its socket.
    return news.Ended ? words + QStringLiteral(" (stopped)") : words;
}

} // namespace quorvane::line
