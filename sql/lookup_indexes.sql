-- Optional indexes for the two queries of the member lookup, for a store
-- whose bill history has grown: run once on the store database, after
-- store_schema.sql (or on the host's own store). The same text runs on
-- SQLite, PostgreSQL and SQL Server.
--
-- The used-allowance sum starts from the bill lines of one staff code and
-- joins each line's bill; without these indexes it reads every such line
-- and every such bill from the tables, over the member's whole history, or
-- (for a day) every line of the day's bills for all staff. With them both
-- joins are answered from the indexes alone (they hold every column the
-- query reads), in the order of staff code, bill type and bill number.
--
-- Measured on SQLite and PostgreSQL (see docs/benchmarks.md);
-- on SQL Server they are not measured: there was no SQL Server to measure
-- on. Every member's day, month and year balance is the same with and
-- without them; they cost the host's writes one more index entry for each
-- bill line and each bill it writes.

create index ix_kelm_eod_generaldetails_lookup
  on kelm_eod_generaldetails (staffpurchasecode, billtype, trsno, generalcode, amount);
create index ix_kelm_eod_bills_lookup
  on kelm_eod_bills (trsno, voidstatus, trsdate);
