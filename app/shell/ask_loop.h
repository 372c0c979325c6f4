#pragma once

#include "base/channel.h"
#include "platform/desktop.h"

namespace pelko::shell {

/// Has the event loop's thread answer a question. Nothing when it is too busy to.
template <class Question>
auto ask_loop(platform::Desktop& desktop, Question question) {
    Promise<std::invoke_result_t<Question>> promise;
    auto answer = promise.future();
    desktop.post([promise = std::move(promise), question = std::move(question)]() mutable {
        promise.fulfil(question());
    });
    return with_timeout(2s, [&] { return answer.wait(); }).value_or(std::nullopt);
}

}  // namespace pelko::shell
