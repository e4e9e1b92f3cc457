// Anchors the fixtures library; the fixtures themselves live beside this file.
namespace tarvo::test {
[[maybe_unused]] static const int kFixturesLibrary = 0;
}
