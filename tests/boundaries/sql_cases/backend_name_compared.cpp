// Compares a backend name that arrives as a plain string_view, with no backend() call in sight.
bool embedded(std::string_view name) { return name != "sqlite"; }
