#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace pelko::json {

/// A value met while skimming. It lives only during the call that hands it out, and it can be read
/// once: skimming goes through the text from front to back. Texts that it gives stay valid until
/// the skimmer's next line.
class Skim {
public:
    /// Nothing for a value of another kind.
    std::optional<std::string_view> as_string();
    std::optional<bool> as_bool();

    /// Hands each member of an object to `visit(name, value)`, in order. Does nothing to a value of
    /// another kind.
    template <class Visit>
    void members(Visit visit) {
        visit_members(&visit, [](void* visit, std::string_view name, Skim value) {
            (*static_cast<Visit*>(visit))(name, value);
        });
    }
    /// Hands each element of an array to `visit(value)`, in order.
    template <class Visit>
    void elements(Visit visit) {
        visit_elements(&visit,
                       [](void* visit, Skim value) { (*static_cast<Visit*>(visit))(value); });
    }

private:
    friend class Skimmer;
    using MemberVisit = void (*)(void* visit, std::string_view name, Skim value);
    using ElementVisit = void (*)(void* visit, Skim value);

    Skim(void* value, bool* damaged) : value_(value), damaged_(damaged) {}
    void visit_members(void* visit, MemberVisit call);
    void visit_elements(void* visit, ElementVisit call);

    void* value_;
    bool* damaged_;
};

/// Reads a few members of each line of a long file without building the line's document, which
/// makes it the quick first pass over a transcript. A member that nobody asks for is stepped over
/// unread, so damage inside it may go unnoticed. Keep one for all the lines: it reuses its buffers.
class Skimmer {
public:
    Skimmer();
    Skimmer(Skimmer&&) noexcept;
    Skimmer& operator=(Skimmer&&) noexcept;
    ~Skimmer();

    /// Hands each member of the object that `text` holds to `visit(name, value)`, in order. False
    /// when `text` holds no object, or damage turned up on the way; what was visited until then
    /// is then of no account.
    template <class Visit>
    bool skim(std::string_view text, Visit visit) {
        return visit_object(text, &visit, [](void* visit, std::string_view name, Skim value) {
            (*static_cast<Visit*>(visit))(name, value);
        });
    }

private:
    bool visit_object(std::string_view text, void* visit, Skim::MemberVisit call);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pelko::json
