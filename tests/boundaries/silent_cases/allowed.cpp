// tell("in a comment") and std::cerr in a comment are not printing.
void entries(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::snprintf(buffer, sizeof buffer, "%d", 3);
  std::fprintf(tty, "End the run? ");
  const std::string told = hotel("x") + retell("y");
  stream.tell();
  std::FILE* sink = file ? file->stream() : stdout;
  tell("zarvo: drawn for the CLI\n");  // prints: the bar the CLI draws
}
