# bash completion for zarvo: its commands, each command's options, and the
# values of an option that lists them ("--format TEXT:{csv,json}"). All of it
# is read from the program's own --help when a word is completed, so it
# follows whichever zarvo is being completed, commands added later included.
# Where nothing is offered (a file, a URL, a number), readline completes
# file names.

# The options of the help on stdin, one "NAMES VALUE" line each: NAMES as
# "-h,--help", VALUE the value the option takes ("TEXT:{csv,json}"), empty
# for a flag. CLI11 prints an option as two blanks, its names, then one
# blank before its value or two before its text.
_zarvo_options() {
  local line names rest value
  while IFS= read -r line; do
    [[ $line == "  -"* ]] || continue
    line=${line#  }
    names=${line%% *}
    rest=${line:${#names}}
    value=
    if [[ $rest == " "[!\ ]* ]]; then
      value=${rest# }
      value=${value%%  *}
    fi
    printf '%s %s\n' "$names" "$value"
  done
}

# The commands listed under "Subcommands:" in the help on stdin.
_zarvo_commands() {
  local line listing=
  while IFS= read -r line; do
    if [[ $line == "Subcommands:" ]]; then listing=1; continue; fi
    [[ -n $listing ]] || continue
    [[ $line == "  "[!\ ]* ]] || break
    line=${line#  }
    printf '%s\n' "${line%% *}"
  done
}

_zarvo() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # "--format=js" arrives as "--format" "=" "js".
  if [[ $cur == "=" ]]; then
    cur=
  elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  local program=${COMP_WORDS[0]}
  [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
  COMPREPLY=()

  # The command is the first word after the program that is no option:
  # the program's own options take no value.
  local command= i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -* | =) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done

  local help
  help=$("$program" ${command:+"$command"} --help 2>/dev/null) || return 0
  local -a names=()
  local entry value choices= positionals=
  [[ $help == *$'\nPositionals:\n'* ]] && positionals=1
  while IFS= read -r entry; do
    local option_names=${entry%% *}
    value=${entry#* }
    local -a aliases
    IFS=, read -ra aliases <<<"$option_names"
    names+=("${aliases[@]}")
    local alias
    for alias in "${aliases[@]}"; do
      if [[ -n $value && $alias == "$prev" ]]; then
        choices=-
        [[ $value =~ \{([^}]*)\} ]] && choices=${BASH_REMATCH[1]//,/ }
      fi
    done
  done < <(_zarvo_options <<<"$help")

  if [[ -n $choices ]]; then
    # A value: its choices when the help lists them, else file names.
    [[ $choices == - ]] || mapfile -t COMPREPLY < <(compgen -W "$choices" -- "$cur")
    return 0
  fi
  if [[ -z $command && $cur != -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_zarvo_commands <<<"$help")" -- "$cur")
  elif [[ $cur == -* || -z $positionals ]]; then
    mapfile -t COMPREPLY < <(compgen -W "${names[*]}" -- "$cur")
  fi
  return 0
}

complete -o bashdefault -o default -F _zarvo zarvo
