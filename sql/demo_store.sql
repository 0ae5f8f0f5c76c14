-- The demo store: a dozen staff members and bills around the business date
-- 2014-03-15 that exercise every rule of the used-allowance sum. Runs after
-- store_schema.sql.
--
-- Balances on 2014-03-15 (card: member, type, limit - used = balance):
--   1001: Alice Tan,   D, 100.00 - (25.00 + 5.00 at 10:30) = 70.00
--   1002: Bala Kumar,  M, 500.00 - 45.50 = 454.50
--   1003: Chen Wei,    Y, 3000.00 - 199.00 = 2801.00
--   1004: inactive: not found
--   1005: (no name),   M, 200.00 - 0 = 200.00
--   1006: Dina Lim,    D, 50.00 - 60.25 = -10.25 (Save stays disabled)
--   1007: Eddie Ong,   M, 100.005 shown 100.01 - 12.345 counted 12.35 = 87.66
--   1008: Farah Aziz,  Y, 1000.00 - 0 = 1000.00
--   1009: Gopal Raj,   D, 20.00 - 20.00 = 0.00
--   12'34: Hana O'Neil, M, 300.00 - 0 = 300.00 (a card with a quote)
--   1011: Ivan Teo,    D, 75.50 - 0 = 75.50
--   1012: Jia Hui,     M, 150.00 - 150.00 = 0.00

insert into dral_mt_staff values ('1001', 'S001', 'Alice Tan', 'D', 100.00, 0);
insert into dral_mt_staff values ('1002', 'S002', 'Bala Kumar', 'M', 500.00, 0);
insert into dral_mt_staff values ('1003', 'S003', 'Chen Wei', 'Y', 3000.00, 0);
insert into dral_mt_staff values ('1004', 'S004', 'Former Staff', 'D', 100.00, 1);
insert into dral_mt_staff values ('1005', 'S005', null, 'M', 200.00, 0);
insert into dral_mt_staff values ('1006', 'S006', 'Dina Lim', 'D', 50.00, 0);
insert into dral_mt_staff values ('1007', 'S007', 'Eddie Ong', 'M', 100.005, 0);
insert into dral_mt_staff values ('1008', 'S008', 'Farah Aziz', 'Y', 1000.00, 0);
insert into dral_mt_staff values ('1009', 'S009', 'Gopal Raj', 'D', 20.00, 0);
insert into dral_mt_staff values ('12''34', 'S010', 'Hana O''Neil', 'M', 300.00, 0);
insert into dral_mt_staff values ('1011', 'S011', 'Ivan Teo', 'D', 75.50, 0);
insert into dral_mt_staff values ('1012', 'S012', 'Jia Hui', 'M', 150.00, 0);

-- Twelfth character of refdiscount: 'O' counts, anything else does not.
insert into morx_mt_discount values ('STF', 'STAFF-ALLOWO');
insert into morx_mt_discount values ('PRM', 'STAFF-PROMOX');
insert into morx_mt_discount values ('SHT', 'SHORT');
insert into morx_mt_discount values ('NUL', null);

insert into kelm_eod_bills values (1, '2014-03-15', 0);
insert into kelm_eod_bills values (2, '2014-03-15', 1);           -- void
insert into kelm_eod_bills values (3, '2014-03-14', 0);           -- day before
insert into kelm_eod_bills values (4, '2014-02-28', 0);           -- month before
insert into kelm_eod_bills values (5, '2013-03-15', 0);           -- year before
insert into kelm_eod_bills values (6, '2014-12-20', 0);           -- after the date
insert into kelm_eod_bills values (7, '2014-03-15 10:30:00', 0);  -- at 10:30
insert into kelm_eod_bills values (8, '2014-03-01', 0);

-- 1001 (D): bill 1's 25.00 and bill 7's 5.00 (at 10:30 that day) count.
insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S001', 25.00);
insert into kelm_eod_generaldetails values (2, 'D', 'STF', 'S001', 99.00);
insert into kelm_eod_generaldetails values (3, 'D', 'STF', 'S001', 11.00);
insert into kelm_eod_generaldetails values (7, 'D', 'STF', 'S001', 5.00);
insert into kelm_eod_generaldetails values (1, 'S', 'STF', 'S001', 7.00);   -- other bill type
insert into kelm_eod_generaldetails values (1, 'D', 'PRM', 'S001', 8.00);   -- no 'O'
insert into kelm_eod_generaldetails values (1, 'D', 'SHT', 'S001', 9.00);   -- too short
insert into kelm_eod_generaldetails values (1, 'D', 'NUL', 'S001', 10.00);  -- Null
insert into kelm_eod_generaldetails values (1, 'D', 'XXX', 'S001', 12.00);  -- no discount row
insert into kelm_eod_generaldetails values (99, 'D', 'STF', 'S001', 13.00); -- no bill row
insert into kelm_eod_generaldetails values (1, 'D', 'STF', null, 14.00);
-- 1002 (M): bills 1, 3 and 7 of March 2014 count; February does not.
insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S002', 20.00);
insert into kelm_eod_generaldetails values (3, 'D', 'STF', 'S002', 15.50);
insert into kelm_eod_generaldetails values (7, 'D', 'STF', 'S002', 10.00);
insert into kelm_eod_generaldetails values (4, 'D', 'STF', 'S002', 22.00);
insert into kelm_eod_generaldetails values (5, 'D', 'STF', 'S002', 23.00);
-- 1003 (Y): all of 2014 counts, also after the business date; 2013 does not.
insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S003', 100.00);
insert into kelm_eod_generaldetails values (4, 'D', 'STF', 'S003', 55.00);
insert into kelm_eod_generaldetails values (6, 'D', 'STF', 'S003', 44.00);
insert into kelm_eod_generaldetails values (5, 'D', 'STF', 'S003', 33.00);
insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S003', null);
-- 1006 (D): over the limit.
insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S006', 60.25);
-- 1007 (M): 12.345 used.
insert into kelm_eod_generaldetails values (8, 'D', 'STF', 'S007', 12.345);
-- 1009 (D): exactly the limit.
insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S009', 20.00);
-- 1012 (M): exactly the limit over two bills.
insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S012', 100.00);
insert into kelm_eod_generaldetails values (8, 'D', 'STF', 'S012', 50.00);
