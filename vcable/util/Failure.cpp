#include "util/Failure.h"

#include <new>
#include <stdexcept>

#include "util/Socket.h"

namespace zel {

Failure failureOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Failure &f) {
        return f;
    } catch (const net::ConnectError &e) {
        return Failure(ZEL_RESULT_CODE_NO_ATTACHED_CABLE, e.what());
    } catch (const std::invalid_argument &e) {
        return Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, e.what());
    } catch (const std::bad_alloc &) {
        return Failure(ZEL_RESULT_CODE_UNKNOWN_ERROR, "out of memory");
    } catch (const std::runtime_error &e) {
        return Failure(ZEL_RESULT_CODE_READ_WRITE_ERROR, e.what());
    } catch (const std::exception &e) {
        return Failure(ZEL_RESULT_CODE_UNKNOWN_ERROR, e.what());
    } catch (...) {
        return Failure(ZEL_RESULT_CODE_UNKNOWN_ERROR, "unknown failure");
    }
}

} // namespace zel
