// Boost.Context's ucontext fibers, which sanitized trees switch to (base/CMakeLists.txt), keep a
// record of the running context on each thread. Their headers declare it; the packaged library is
// built for the default fibers and lacks it, so it is defined here.
#if defined(BOOST_USE_UCONTEXT)

#include <boost/context/fiber.hpp>

namespace boost::context::detail {

namespace {
thread_local fiber_activation_record* running_record = nullptr;
}

fiber_activation_record_initializer::fiber_activation_record_initializer() noexcept {
    running_record = new fiber_activation_record();  // The thread's own stack, as a context.
}

fiber_activation_record_initializer::~fiber_activation_record_initializer() {
    delete running_record;
}

fiber_activation_record*& fiber_activation_record::current() noexcept {
    thread_local fiber_activation_record_initializer initializer;
    return running_record;
}

}  // namespace boost::context::detail

#endif
