# SPDX-License-Identifier: Apache-2.0
# bash completion for skorvan(1): the command words, the words after -f
# FILE, -jobs and its counts, BLOCK sizes, -graph's numbers, file names.
# Installed as bash-completion/completions/skorvan and loaded on demand.

_skorvan() {
  local cur prev words cword
  _init_completion || return

  # The command's words start after an optional -json.
  local at=1
  [[ ${words[1]} == -json ]] && at=2
  if ((cword == at)); then
    local first='-f -elf -sections -scan'
    ((at == 1)) && first+=' -json -h --help --version'
    COMPREPLY=($(compgen -W "$first" -- "$cur"))
    return
  fi

  local n=$((cword - at)) # the place of the word after the command word
  case ${words[at]} in
    -elf | -sections)
      ((n == 1)) && _filedir
      ;;
    -scan)
      if [[ $prev == -jobs ]]; then
        COMPREPLY=($(compgen -W "1 2 4 8 16 $(nproc 2>/dev/null)" -- "$cur"))
      elif ((n == 1)) && [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-jobs' -- "$cur"))
      else
        _filedir
      fi
      ;;
    -f)
      if ((n == 1)); then
        _filedir
      elif ((n == 2)); then
        COMPREPLY=($(compgen -W '-range -graph -map' -- "$cur"))
      else
        case ${words[at + 2]} in
          -graph)
            # IsValue (0 or 1), then the colour template (1 to 7).
            ((n == 3)) && COMPREPLY=($(compgen -W '0 1' -- "$cur"))
            ((n == 4)) && COMPREPLY=($(compgen -W '1 2 3 4 5 6 7' -- "$cur"))
            ;;
          -map)
            if [[ $prev == -page ]]; then
              _filedir
            elif ((n == 3)); then
              COMPREPLY=($(compgen -W '-page 64 256 1K 4K 16K 64K 256K 1M 4M 16M 64M 256M 1G' -- "$cur"))
            elif ((n == 4)) && [[ ${words[at + 3]} != -page ]]; then
              COMPREPLY=($(compgen -W '-page' -- "$cur"))
            fi
            ;;
        esac
      fi
      ;;
  esac
} && complete -F _skorvan skorvan
