#!/usr/bin/env python3
"""Recomputes the chain of row hashes of a VX3WT production record by hand, without the program.

    python3 tools/verify_record_chain.py Writer_Log/production.db

Every row version the program writes to jobs, actions, serials, counter_resets and blocks is a
link of the table `chain` (seq, table_name, row_id, hash). A link's hash is the SHA-256, in
lower-case hex, of: the previous link's hash (64 zeros before the first link), the table's name,
then each chained column's name and value in the fixed order below. Each item is its byte length
in decimal, a colon and its bytes (an integer as its decimal text, a text as its UTF-8 bytes); an
SQL NULL is a single "-". The newest link of each row must give the row's content as it is now,
and the row's own `hash` column holds the same hash. Older versions of a row are no longer in the
record (the serial server keeps them, in station_rows); their links still chain the hashes.

Prints each row that does not fit and a closing line; exit status 0 when every row fits, 1 when
one does not, 2 when the file cannot be read.
"""
import hashlib
import sqlite3
import sys

COLUMNS = {
    "jobs": "id,time_local,time_utc,station,device,image_path,checksum,secured_checksum,security,iap_version,"
            "driver_version,rolling_ini,rolling_address,rolling_length,rolling_low_first,rolling_byte_words,"
            "rolling_step,rolling_first,rolling_note,no_serial",
    "actions": "id,job_id,time_local,time_utc,day,action,chip,result,open,message,rolling_value,duration_ms",
    "serials": "id,ini,value,value_key,state,action_id,once,last_value,last_key,count,seen_utc",
    "counter_resets": "id,time_local,time_utc,station,job_id,day,last_action,job_done,job_passed,job_failed,"
                      "day_done,day_passed,day_failed,job_standalone,day_standalone",
    "blocks": "id,time_local,series,server_id,first_value,span,used,state,note",
}


def item(data):
    return str(len(data)).encode() + b":" + data


def value(v):
    if v is None:
        return b"-"
    if isinstance(v, int):
        return item(str(v).encode())
    return item(v if isinstance(v, bytes) else v.encode())


def link_hash(previous, table, names, row):
    message = item(previous) + item(table.encode())
    for name, v in zip(names, row):
        message += item(name.encode()) + value(v)
    return hashlib.sha256(message).hexdigest()


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[0])
        return 2
    try:
        db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
        db.text_factory = bytes  # texts as their bytes, exactly as stored
        newest = {(t, r): s for s, t, r in db.execute("SELECT max(seq), table_name, row_id FROM chain "
                                                      "GROUP BY table_name, row_id")}
        links = db.execute("SELECT seq, table_name, row_id, hash FROM chain ORDER BY seq").fetchall()
    except sqlite3.Error as error:
        print(f"{sys.argv[1]}: {error}")
        return 2
    previous, rows, bad = b"0" * 64, 0, 0
    for seq, table, row_id, stored in links:
        if newest[(table, row_id)] == seq:
            rows += 1
            name = table.decode()
            names = COLUMNS[name].split(",")
            row = db.execute(f"SELECT {','.join(names)}, hash FROM {name} WHERE id = ?", (row_id,)).fetchone()
            if row is None:
                print(f"{name} {row_id}: missing")
                bad += 1
            elif link_hash(previous, name, names, row[:-1]) != stored.decode() or row[-1] != stored:
                print(f"{name} {row_id}: does not fit the chain")
                bad += 1
        previous = stored
    print(f"{rows} rows on the chain, {bad} do not fit")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
