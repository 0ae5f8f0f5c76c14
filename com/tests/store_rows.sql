-- The store of the COM tests (after store_schema.sql).
insert into dral_mt_staff values ('1001', 'S001', 'Alice', 'D', 100.005, 0);
insert into dral_mt_staff values ('1002', 'S002', null, 'M', 50, 0);
insert into dral_mt_staff values ('1003', 'S003', 'Carol', 'Y', 20, 1);
insert into morx_mt_discount values ('STAFF', '01234567890O');
insert into kelm_eod_bills values (1, '2014-03-15', 0);
insert into kelm_eod_bills values (2, '2014-03-01 10:30:00', 0);
insert into kelm_eod_generaldetails values (1, 'D', 'STAFF', 'S001', 12.345);
insert into kelm_eod_generaldetails values (2, 'D', 'STAFF', 'S002', 60.25);
