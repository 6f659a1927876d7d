#!/usr/bin/env python3
"""Writes the seed inputs of pgksi_call_fuzz into fuzz/corpus/pgksi_call/.

An input is read as pgksi_call_fuzz.cc reads it with FuzzedDataProvider: the
four records byte for byte from the front, then host texts from the front
(each ended by a backslash and another character), and numbers from the back,
the first one read being the last bytes of the input.
"""
import os
import struct

MSP, CMP, CPR, TNM = 187, 90, 211, 60


def date(y, m, d):
    return struct.pack("<BBH", d, m, y)


def put(record, offset, data):
    record[offset:offset + len(data)] = data


def text(s):
    return s.encode("latin-1") + b"\\x"


def seed(loan, debug, ctlpag, tpcalcint, balance, rows, no_table=False):
    msp, cmp, cpr, tnm = bytearray(MSP), bytearray(CMP), bytearray(CPR), bytearray(TNM)
    put(msp, 0, loan.get("Empleado", "E-001").encode("latin-1"))
    put(msp, 21, loan.get("N_Prestamo", "PR-1").encode("latin-1"))
    put(msp, 78, date(2025, 3, 1))                                   # F_Inicio
    put(msp, 82, struct.pack("<d", 100000))                          # Valor
    put(msp, 110, struct.pack("<i", loan.get("Amortizacion", 15)))
    put(msp, 127, loan.get("Tp_Cuota", "A").encode())
    put(msp, 129, struct.pack("<d", 12))                             # Tasa
    put(msp, 145, struct.pack("<i", loan.get("Per_I", 0)))
    if "F_Ult_Dscto" in loan:
        put(msp, 157, date(*loan["F_Ult_Dscto"]))
    if "F_Ult_Int" in loan:
        put(msp, 161, date(*loan["F_Ult_Int"]))
    put(msp, 167, struct.pack("<d", loan.get("Cuota", 1000)))
    put(msp, 175, struct.pack("<d", 1.5))                            # Tasa_Seg
    put(msp, 185, loan.get("Base_Int", "J").encode())
    put(cmp, 36, b"CAP")
    put(cmp, 46, b"INT")
    put(cmp, 69, b"SEG")
    put(cpr, 203, date(2025, 3, 1))
    put(cpr, 207, date(2025, 3, 15))
    put(tnm, 36, struct.pack("<d", loan.get("Div_Seg", 30)))
    put(tnm, 44, struct.pack("<d", 1))                               # Fac_Seg
    put(tnm, 52, struct.pack("<d", 15))                              # Dias

    front = bytes(msp + cmp + cpr + tnm) + text(debug) + text(ctlpag) + text(tpcalcint)
    back = [struct.pack("<H", 0x8000)] * 5                           # dates kept as they are
    back.append(struct.pack("<d", balance))
    back.append(bytes([1 if no_table else 0]))
    back.append(bytes([len(rows)]))
    for valor, aplicado, marca in rows:
        back += [b"\x01", struct.pack("<d", valor), struct.pack("<d", aplicado)]  # own loan's row
        front += text(marca)
    return front + b"".join(reversed(back))


SEEDS = {
    "sample-loan": seed({}, "No", "No", "N", 10000, []),
    "traced-control-ledger": seed({"Amortizacion": 30, "F_Ult_Dscto": (2025, 2, 1)}, "1", "S", "N",
                                  5000, [(3000, 500, "X"), (2000, 0, "Y")]),
    "day-count-new-loan": seed({"Tp_Cuota": "V"}, "1", "No", "D", 10000, [(100, 150, "M")]),
    "day-count-due": seed({"F_Ult_Int": (2025, 1, 31), "Per_I": 30, "Base_Int": ""}, "257", "s ",
                          "d", 10000.4, []),
    "failed-query": seed({"Empleado": "O'Brien"}, "-1", "No", "N", 10000, [], no_table=True),
    "no-divisor-infinite-installment": seed({"Div_Seg": 0, "Cuota": float("inf")}, "1", "No", "N",
                                            float("nan"), [(float("inf"), 0, "M")]),
}

if __name__ == "__main__":
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "pgksi_call")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
