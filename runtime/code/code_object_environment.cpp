/*
 * Defines the environment interface's virtual destructor out of line, in this translation unit.
 */
#include "code/code_object_environment.h"

namespace quorvane {

CodeObjectEnvironment::~CodeObjectEnvironment() = default;

} // namespace quorvane
