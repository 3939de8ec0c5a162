# Bash completion of orv: subcommands, options and option values read from
# the --help of the orv being completed, so that they never fall behind it;
# anything else completes as a file name.

# The words of `orv ... --help` that follow "Subcommands:".
_orv_subcommands() {
  "$@" --help 2>/dev/null | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][-a-z]*\) .*/\1/p'
}

# Every option name that `orv ... --help` lists.
_orv_options() {
  "$@" --help 2>/dev/null | grep -oE '^ +-[-A-Za-z0-9,]+' | tr ',' '\n' | tr -d ' '
}

# The values "{a,b,c}" that `orv ... --help` shows for option $1.
_orv_choices() {
  local option=$1
  shift
  "$@" --help 2>/dev/null | grep -E "^ +(-[A-Za-z],)?$option " |
    sed -n 's/.*:{\([^}]*\)}.*/\1/p' | head -n 1 | tr ',' ' '
}

_orv() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local command=("${COMP_WORDS[0]}")
  local i word
  # The subcommand (and gallery's own) named before the word completed.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    [[ $word == -* ]] && continue
    if ((${#command[@]} == 1)) || [[ ${#command[@]} == 2 && ${command[1]} == gallery ]]; then
      command+=("$word")
    fi
  done
  COMPREPLY=()
  if [[ $cur != -* ]] && ((${#command[@]} == 1)) ||
    [[ $cur != -* && ${#command[@]} == 2 && ${command[1]} == gallery ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_orv_subcommands "${command[@]}")" -- "$cur")
    return
  fi
  if [[ $prev == --* ]]; then
    local choices
    choices=$(_orv_choices "$prev" "${command[@]}")
    if [[ -n $choices ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$choices" -- "$cur")
      return
    fi
  fi
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_orv_options "${command[@]}")" -- "$cur")
    return
  fi
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -F _orv orv
