#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <utility>
#include <variant>

// What went wrong at a seam: a kind the caller may act on, and the Dutch text
// for the user (or for debug mode, where the seam says so).
enum class ProblemKind {
    Refused, // the other side said no: a password, a key, a right
    Unreachable, // nothing answered, or the line broke on the way
    Damaged, // what arrived, or what is stored, is malformed or fails its check
    Unavailable, // a service of this computer is missing, locked or did not answer
    Missing, // nothing is kept under that name: no such entry, file or page
    Cancelled, // the user stopped it
    Failed, // anything else
};

struct Problem {
    ProblemKind kind = ProblemKind::Failed;
    QString text;
};

// A value, or the problem that kept it from being made. Every seam of ours
// that can fail answers with one, so no caller reads a sticky error getter, an
// empty text or a status number afterwards.
//
//     const Result<quint16> port = tunnel.StartListening(request, password);
//     if (!port) show(port.problem().text);
template <typename T> class Result {
public:
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Problem problem)
        : m_state(std::in_place_index<1>, std::move(problem))
    {
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T &value() const &
    {
        Q_ASSERT(ok());
        return std::get<0>(m_state);
    }
    T &value() &
    {
        Q_ASSERT(ok());
        return std::get<0>(m_state);
    }
    T &&value() &&
    {
        Q_ASSERT(ok());
        return std::get<0>(std::move(m_state));
    }
    const T &operator*() const & { return value(); }
    const T *operator->() const { return &value(); }
    T valueOr(T fallback) const { return ok() ? std::get<0>(m_state) : std::move(fallback); }

    const Problem &problem() const
    {
        Q_ASSERT(!ok());
        return std::get<1>(m_state);
    }
    bool failedWith(ProblemKind kind) const { return !ok() && problem().kind == kind; }

private:
    std::variant<T, Problem> m_state;
};

// Done, or the problem.
template <> class Result<void> {
public:
    Result() = default;
    Result(Problem problem)
        : m_problem(std::move(problem))
    {
    }

    bool ok() const { return !m_problem; }
    explicit operator bool() const { return ok(); }
    const Problem &problem() const
    {
        Q_ASSERT(!ok());
        return *m_problem;
    }
    bool failedWith(ProblemKind kind) const { return m_problem && m_problem->kind == kind; }

private:
    std::optional<Problem> m_problem;
};

using Done = Result<void>;
