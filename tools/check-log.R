# Reads an R CMD check log and fails unless it holds no ERROR, no WARNING
# and no NOTE other than the one about native routines not being registered:
# the library registers none on purpose (R finds each entry point by name).
args <- commandArgs(trailingOnly = TRUE)
log <- readLines(args[[1]], warn = FALSE, encoding = "UTF-8")
starts <- grep("^\\* ", log)
ends <- c(starts[-1] - 1L, length(log))
problems <- character()
allowed <- 0L
for (b in seq_along(starts)) {
  head <- log[starts[b]]
  if (!grepl("\\.\\.\\. *(NOTE|WARNING|ERROR)$", head)) next
  body <- log[seq_len(ends[b] - starts[b]) + starts[b]]
  body <- body[nzchar(trimws(body))]
  registration <- grepl("checking compiled code \\.\\.\\. NOTE$", head) &&
    any(grepl("R_registerRoutines", body)) &&
    all(grepl(paste("^File .*perturbix\\.so.:$",
                    "Found no calls to: .R_registerRoutines., .R_useDynamicSymbols.$",
                    "^It is good practice to register native routines",
                    "^search\\.$",
                    "^See .Writing portable packages. in the .Writing R Extensions. manual\\.$",
                    sep = "|"), trimws(body)))
  if (registration) allowed <- allowed + 1L else problems <- c(problems, head, body)
}
if (length(problems)) {
  cat("R CMD check found problems:\n", paste0(problems, "\n"), sep = "")
  quit(status = 1)
}
cat(if (allowed) {
  "R CMD check: no errors, no warnings; one note, that native routines are not registered (intended).\n"
} else {
  "R CMD check: no errors, no warnings, no notes.\n"
})
