; NODEENV.COM FILE
;
; Writes the value of the environment variable NODE and an end of line to
; FILE (created or emptied). Exit code 0; 1 with a message when NODE is not
; set, 3 for usage, 4 when FILE cannot be written.
        bits 16
        org 100h

start:
        cld
        mov si, 81h
        call next_word
        test dx, dx
        jz usage
        mov [out_name], dx

        ; The environment: NAME=VALUE strings, each zero-terminated, up to
        ; an empty one. Names compare without regard to case.
        mov es, [2Ch]
        xor di, di
.variable:
        cmp byte [es:di], 0
        je not_set
        mov bx, di
        mov si, wanted
.compare:
        mov al, [si]
        test al, al
        jz found
        mov ah, [es:di]
        cmp ah, 'a'
        jb .case_done
        cmp ah, 'z'
        ja .case_done
        sub ah, 20h
.case_done:
        cmp ah, al
        jne .skip
        inc si
        inc di
        jmp .compare
.skip:
        mov di, bx
.to_end:
        inc di
        cmp byte [es:di-1], 0
        jne .to_end
        jmp .variable

found:
        ; Copy the value (ES:DI) next to the program, then the end of line.
        mov si, value
        xor cx, cx
.copy:
        mov al, [es:di]
        test al, al
        jz .copied
        cmp cx, 120
        je .copied
        mov [si], al
        inc si
        inc di
        inc cx
        jmp .copy
.copied:
        mov word [si], 0A0Dh
        add cx, 2

        push cx
        mov ah, 3Ch
        mov dx, [out_name]
        xor cx, cx
        int 21h
        pop cx
        jc cannot_write
        mov bx, ax
        mov dx, value
        mov ah, 40h
        int 21h
        jc cannot_write
        mov ah, 3Eh
        int 21h
        mov ax, 4C00h
        int 21h

cannot_write:
        mov cl, 4
        mov dx, write_failed
        jmp fail

not_set:
        mov dx, not_set_text
        call put_text
        mov ax, 4C01h
        int 21h

usage:
        mov dx, usage_text
        call put_text
        mov ax, 4C03h
        int 21h

%include "common.inc"

wanted:         db 'NODE=', 0
usage_text:     db 'usage: NODEENV FILE', 13, 10, 0
not_set_text:   db 'NODEENV: NODE is not set', 13, 10, 0
write_failed:   db 'NODEENV: cannot write the file, error ', 0
out_name:       dw 0
value:          times 124 db 0
