// Read by the thread sanitizer's runtime at start-up (a weak hook it calls).
//
// boost.regex hands its matcher's state blocks between threads through a lock-free
// cache inside libboost_regex.so, which is not instrumented; the sanitizer cannot
// see that hand-over and reports the next thread's use of a recycled block as a
// race. The logger masks every line with boost.regex, so any two threads that log
// trip it.
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions()
{
    return "race:boost::re_detail_107400::save_state_init\n"
           "race:boost::re_detail_107400::perl_matcher\n";
}
