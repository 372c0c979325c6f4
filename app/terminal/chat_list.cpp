/*
 * Runs a list of chats over plain text streams. Each turn searches through the app's socket, draws
 * one page, reads a line and acts on it. Paging, searching and switching lists only change the
 * query, the offset or the list, and the next turn's search brings the rows into line. A number
 * typed by the user means a row of the page just drawn, so the rows must stay as they are between
 * drawing and acting. A failed search ends the run, while a refused archive or restore is printed
 * and the loop goes on.
 */
#include "app/terminal/chat_list.h"

#include <array>
#include <iostream>

#include "app/terminal/socket_client.h"
#include "base/json/codec.h"
#include "base/text.h"
#include "core/records/session.h"
#include "core/state/config.h"

namespace pelko::terminal {
namespace {

constexpr size_t page_rows = 12;
// Counts characters and not columns, so a title in wide characters may take more than 72 columns;
// the alignment measures display width instead.
constexpr size_t shown_chars = 72;

/// A chat's title must not be able to steer the terminal.
std::string clean_display_text(std::string_view text) {
    // Control characters go before the cut, so they use up none of the limit. Cutting decoded
    // characters, not bytes, never splits one in the middle.
    auto characters = text::to_chars(text);
    std::erase_if(characters, text::is_control);
    return text::from_chars(characters.substr(0, shown_chars));
}

std::string_view state_word(SessionState state) {
    switch (state) {
        case SessionState::Working:
            return "Working";
        case SessionState::NeedsYou:
            return "Needs you";
        case SessionState::Finished:
            return "Finished";
        case SessionState::Idle:
            return "Idle";
    }
    // A new state needs a case above: reaching this line is undefined behaviour, not an error.
    std::unreachable();
}

/// A chat's title as the window names it: a routine's chat by its routine, any other by its own
/// title, or else untitled.
std::string shown_title(const SessionSummary& chat) {
    for (const auto& name : {chat.routine, std::optional(chat.title)}) {
        if (!name) continue;
        // Blankness is tested after cleaning, so a routine's name made up of control characters
        // falls through to the title.
        if (auto shown = clean_display_text(*name); !text::is_blank(shown)) return shown;
    }
    return "Untitled chat";
}

/// The text, and spaces after it up to that many columns of the terminal.
std::string padded(std::string text, size_t columns) {
    // The minimum keeps the unsigned subtraction from wrapping when the text is wider than the
    // column; such text gets no spaces. "abc" in 5 columns gets two.
    text.append(columns - std::min(columns, text::display_width(text)), ' ');
    return text;
}

/// A row's agent, project and title, as shown.
using Row = std::array<std::string, 3>;

/// The widest of each column, so that the next one begins at the same place on every row.
std::array<size_t, 3> column_widths(std::span<const Row> rows) {
    std::array<size_t, 3> widths{};
    for (const Row& row : rows) {
        for (size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], text::display_width(row[column]));
    }
    return widths;
}

// Holds the state of one session at the terminal. It keeps a reference to the socket's path, which
// must therefore outlive it.
class ChatList {
public:
    ChatList(const Path& socket, Console console) : socket_(socket), console_(console) {}

    Result<void> run() {
        for (std::string line; !done_;) {
            TRY(search());
            draw();
            // The prompt ends without a newline, so it is flushed before the wait for input.
            // Output that can no longer be written ends the run.
            if (!console_.output.flush()) return fail_errno();
            if (!std::getline(console_.input, line)) break;
            TRY(act_on(text::trim(line)));
        }
        // The end of input stops the loop just as q does, and counts as success; a read error does
        // not.
        if (console_.input.bad()) return fail_errno();
        return {};
    }

private:
    struct PendingUndo {
        std::string chat_id;
        std::string undo_id;
    };

    /// Asks for one row more than the page shows, to know whether another page follows.
    Result<void> search() {
        // The offset is not sent: the search starts from the top each time and asks for the
        // earlier pages too. On the second page, with offset 12, the limit is 25.
        const auto found =
            TRY(app_socket_request(socket_, in_archive_ ? "search_archived" : "search_sessions",
                                   {{"query", query_}, {"limit", offset_ + page_rows + 1}}));
        // Chats may have gone since the last turn, so the offset then steps back to a page that
        // has rows: offset 12 with 12 rows left returns to 0. It moves in whole pages, so it never
        // wraps below zero.
        rows_ = TRY(json::from_value<std::vector<SessionSummary>>(found));
        while (offset_ > 0 && offset_ >= rows_.size()) offset_ -= page_rows;
        return {};
    }

    std::span<const SessionSummary> page() const {
        // Relies on search having brought the offset within the rows. With 25 rows and offset 12
        // this gives 12 rows, and the 25th only tells that another page follows.
        return std::span(rows_).subspan(offset_, std::min(page_rows, rows_.size() - offset_));
    }

    void draw() {
        say(fmt::format("\n{}   {}", in_archive_ ? "Archive" : "Chats",
                        clean_display_text(query_)));
        std::vector<Row> rows;
        for (const auto& chat : page()) {
            rows.push_back({std::string(agent_name(chat.agent)), clean_display_text(chat.project),
                            shown_title(chat)});
        }
        const auto widths = column_widths(rows);
        // Numbers begin at 1 on each page, and move_row counts from the same page.
        for (size_t number = 0; number < rows.size(); ++number) {
            const auto& [agent, project, title] = rows[number];
            say(fmt::format("{:2}  {}  {}  {}  {}", number + 1, padded(agent, widths[0]),
                            padded(project, widths[1]), padded(title, widths[2]),
                            state_word(page()[number].state)));
        }
        if (page().empty()) say("No chats here.");
        console_.output << (in_archive_ ? "r 1 restore" : "a 1 archive")
                        << "  ·  z undo  ·  v switch list  ·  /search  ·  n/p page  ·  q quit\n› ";
    }

    Result<void> act_on(std::string_view line) {
        // Tested before the line is split into words, so "/a 1" searches for "a 1" and archives
        // nothing. A lone slash clears the query.
        if (const auto query = text::strip_prefix(line, "/")) {
            start_at_top(text::trim(*query));
            return {};
        }
        const auto words = text::words(line);
        const auto key = words.empty() ? "" : text::ascii_lower(words[0]);
        // Only the key of the list in view moves a row; the other one, like an empty line, just
        // searches and draws again.
        if (key == (in_archive_ ? "r" : "a")) return move_row(words.size() > 1 ? words[1] : "");
        if (key == "z") {
            undo();
        } else if (key == "n" && rows_.size() > offset_ + page_rows) {
            offset_ += page_rows;
        } else if (key == "p" && offset_ > 0) {
            offset_ -= page_rows;
        } else if (key == "v") {
            in_archive_ = !in_archive_;
            start_at_top("");
        }
        done_ = key == "q";
        return {};
    }

    void start_at_top(std::string_view query) {
        query_ = query;
        offset_ = 0;
    }

    /// Archives the row of that number, or restores it.
    Result<void> move_row(std::string_view word) {
        // A missing word, or one that is no number, becomes 0 and gets the same answer as a number
        // beyond the page.
        const size_t number = text::parse_decimal<size_t>(word).value_or(0);
        if (number == 0 || number > page().size()) {
            say("Choose a chat number.");
            return {};
        }
        const SessionSummary& chat = page()[number - 1];
        const auto answer = set_archived(chat.id, !in_archive_, std::nullopt, chat.archive_card);
        // set_archived has already printed the refusal, so this returns success to keep the loop
        // alive.
        if (!answer) return {};
        // Just one undo is kept, and a later archiving replaces it. An answer that is not a string
        // fails here and ends the run, though the chat has been archived.
        if (!in_archive_) undo_ = {chat.id, TRY(json::from_value<std::string>(*answer))};
        // No time is measured here: the undo is sent whenever z is entered, and a refusal is
        // printed.
        say(in_archive_ ? "Chat restored." : "Chat archived. Enter z within five seconds to undo.");
        return {};
    }

    void undo() {
        // Taken out before the request, so an undo is tried once, even if it is refused.
        const auto last = std::exchange(undo_, std::nullopt);
        if (!last) {
            say("Nothing to undo.");
        } else if (set_archived(last->chat_id, false, last->undo_id, std::nullopt)) {
            say("Chat restored.");
        }
    }

    /// A refusal is shown, and the list goes on.
    std::optional<json::Value> set_archived(const std::string& chat_id, bool archived,
                                            const std::optional<std::string>& undo_id,
                                            const std::optional<ArchiveCard>& card) {
        auto answer = app_socket_request(socket_, "set_archived",
                                         {{"sessionId", chat_id},
                                          {"archived", archived},
                                          {"undoId", undo_id},
                                          {"expectedCard", json::to_value(card)}});
        if (answer) return *std::move(answer);
        console_.errors << answer.error().message << '\n';
        return std::nullopt;
    }

    void say(std::string_view line) { console_.output << line << '\n'; }

    const Path& socket_;
    Console console_;
    bool in_archive_ = false;
    size_t offset_ = 0;  ///< Of the page's first row.
    std::string query_;
    std::vector<SessionSummary> rows_;
    std::optional<PendingUndo> undo_;
    bool done_ = false;
};

}  // namespace

int run_chat_list(const Path& socket, Console console) {
    // The list lives only for this expression, within the lifetime of the path it refers to. Its
    // error goes to the console's error stream, and the exit code is 1.
    const auto outcome = ChatList(socket, console).run();
    if (!outcome) console.errors << outcome.error().message << '\n';
    return outcome ? 0 : 1;
}

int run_chat_list() {
    const auto config = core_config_from_env();
    if (!config) {
        // There is no console yet at this point, so the standard error stream is used directly.
        std::cerr << config.error().message << '\n';
        return 1;
    }
    return run_chat_list(config->socket_path(), {std::cin, std::cout, std::cerr});
}

}  // namespace pelko::terminal
