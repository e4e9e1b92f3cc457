// The translation unit of a precompiled header's carrier library (cmake/PrecompiledHeaders.cmake):
// the library exists to make the header and is linked into nothing.
