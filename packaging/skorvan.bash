# SPDX-License-Identifier: Apache-2.0
# bash completion for skorvan(1): the command words, the words after -f
# FILE, -scan's -jobs (and its counts) and -list, BLOCK sizes, -map's -page
# and -headerless, -streams' -headerless, -graph's numbers, file names
# (the input, pages).
# Installed as bash-completion/completions/skorvan and loaded on demand.
#
# The command words come from the program's own usage lines (`--help`, made
# from its table of commands), so that a new command completes without a
# change here; what each command's arguments mean is known here.

# Prints the usage lines of `$1 --help` without "Usage:"/"or:", the
# program's name and "[-json]": "-f FILE -range START END", ...; with a
# second word, only the lines of the commands that take -json.
_skorvan_synopses() {
  local json='\{0,1\}'
  [[ $2 ]] && json=''
  "$1" --help 2>/dev/null |
    sed -n -e "s/^\\(Usage:\\|  or:\\) *[^ ]* \\(\\[-json\\] \\)$json//p"
}

_skorvan() {
  local cur prev words cword
  _init_completion || return

  # The command's words start after an optional -json.
  local at=1
  [[ ${words[1]} == -json ]] && at=2
  local n=$((cword - at)) # the place of the word being completed in the command
  if ((n == 0)); then
    # Each usage line's first word, and the words after a "|".
    local first json=
    ((at == 2)) && json=json
    first=$(_skorvan_synopses "${words[0]}" $json | awk '
      !seen[$1]++ { print $1 }
      { for (i = 2; i <= NF; i++) if ($(i - 1) == "|") print $i }')
    ((at == 1)) && first+=' -json'
    mapfile -t COMPREPLY < <(compgen -W "$first" -- "$cur")
    return
  fi

  case ${words[at]} in
    -scan)
      # -scan [-jobs N] [-list] PATH...: the options in either order, each
      # once, before the first PATH.
      local i options=' -jobs -list '
      for ((i = at + 1; i < cword; i++)); do
        case ${words[i]} in
          -jobs) options=${options/ -jobs / } && ((i++)) ;;
          -list) options=${options/ -list / } ;;
          *) options= && break ;;
        esac
      done
      if [[ $prev == -jobs ]] && ((i == cword + 1)); then
        mapfile -t COMPREPLY < <(compgen -W "$(printf '%s\n' 1 2 4 8 16 $(nproc 2>/dev/null) | sort -nu)" -- "$cur")
      elif [[ $cur == -* && $options == *-* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
      else
        _filedir
      fi
      ;;
    -f)
      if ((n == 1)); then
        _filedir
      elif ((n == 2)); then
        # The third word of the usage lines of -f FILE.
        mapfile -t COMPREPLY < <(compgen -W "$(_skorvan_synopses "${words[0]}" |
          awk '$1 == "-f" && NF >= 3 { print $3 }')" -- "$cur")
      else
        case ${words[at + 2]} in
          -graph)
            # IsValue (0 or 1), then the colour template (1 to 7).
            ((n == 3)) && mapfile -t COMPREPLY < <(compgen -W '0 1' -- "$cur")
            ((n == 4)) && mapfile -t COMPREPLY < <(compgen -W '1 2 3 4 5 6 7' -- "$cur")
            ;;
          -map)
            # [BLOCK] [-page PAGE] [-headerless]: BLOCK before -page, each
            # once; -headerless anywhere but as PAGE.
            local i block=1 options=' -page -headerless '
            for ((i = at + 3; i < cword; i++)); do
              case ${words[i]} in
                -page) options=${options/ -page / } block= && ((i++)) ;;
                -headerless) options=${options/ -headerless / } ;;
                *) block= ;;
              esac
            done
            if [[ $prev == -page ]] && ((i == cword + 1)); then
              _filedir
            elif [[ $block ]]; then
              mapfile -t COMPREPLY < <(compgen -W "$options 64 256 1K 4K 16K 64K 256K 1M 4M 16M 64M 256M 1G" -- "$cur")
            else
              mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
            fi
            ;;
          -report)
            ((n == 3)) && _filedir
            ;;
          -streams)
            ((n == 3)) && mapfile -t COMPREPLY < <(compgen -W '-headerless' -- "$cur")
            ;;
        esac
      fi
      ;;
    -*)
      # -elf FILE, -sections FILE and any other command of one file.
      ((n == 1)) && _filedir
      ;;
  esac
} && complete -F _skorvan skorvan
